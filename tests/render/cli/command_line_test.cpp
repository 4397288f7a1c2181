// The tool's command line, as a user meets it: every mistake gives one line
// that says what was expected, and exit status 2, before anything loads.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tool_runner.h"

namespace velkor::render::test {
namespace {

// Runs the tool with a list of arguments and checks its exit code and what it wrote to its two
// output streams. One parameterised test, BadCommandLine, takes its rows from two tables:
// kBadLines holds wrong values and combinations, kTwice holds repeated options. Rows are mostly a
// valid line with arguments appended by With, so that the appended part carries the mistake. The
// Help tests check the help text, once against the output of a real rendering run.
std::vector<std::string> Valid() {
  return {"--layer", "sat", "--bbox", "4.6,51.9,5.4,52.3", "--size", "64x48", "--out", "x.png"};
}

// Takes args by value, so the append works on its own copy. The additions go to the end of the
// line, where a row can leave an option without its value, as {"--zoom"} does.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct BadLine {
  // Doubles as the test's name once other characters are replaced by underscores, so it must be
  // unique within its table: gtest refuses duplicate names.
  const char* why;
  // Rows for --extent and --resolution that test the value itself write out the whole line instead
  // of using Valid(), which already holds --bbox and --size and would bring in the "give one of"
  // error.
  std::vector<std::string> args;
  // A part of the expected line, searched for anywhere in it, so a row can stop before the wording
  // it does not care about.
  const char* message;
};

// gtest finds this by argument-dependent lookup and prints the label in failures instead of the
// bytes of the struct. It has to stay in the namespace of BadLine for that.
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.why; }

// Adds nothing to the fixture but the parameter type, which lets both tables run through the same
// test body.
class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, GivesOneClearLine) {
  const host::test::ToolRun run = host::test::RunTool(GetParam().args);
  EXPECT_EQ(run.exitCode, 2);
  // rfind with position 0 can match at the start alone, so this is a test for the prefix.
  EXPECT_EQ(run.err.rfind("velkor-render: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  // The first newline must also be the last character, which means exactly one line. For
  // "velkor-render: x\n", 17 characters long, both sides are 16. For empty text both sides would
  // be npos, since 0 - 1 wraps round; the prefix check above is what fails then.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// Many rows repeat an option that Valid() already holds. With --layer road the line has two
// --layer, yet the message is about the value, so a bad value is reported ahead of the repetition.
// Some rows sit just past a limit: 200001 columns where 200000 are allowed, and 20037509 metres
// where the Web Mercator square ends at about 20037508.34. "resolution too fine" asks for one
// degree in steps of 1e-6, about a million pixels.
const BadLine kBadLines[] = {
    {"nothing", {}, "missing --layer"},
    {"no output", {"--layer", "map", "--bbox", "1,50,2,51", "--size", "8x8"}, "missing --out"},
    {"layer", With(Valid(), {"--layer", "road"}),
     "--layer: expected sat, map or hybrid, got 'road'"},
    {"bbox of three", With(Valid(), {"--bbox", "1,2,3"}), "--bbox: expected WEST,SOUTH,EAST,NORTH"},
    {"bbox word", With(Valid(), {"--bbox", "1,nan,3,4"}), "--bbox: expected WEST,SOUTH,EAST,NORTH"},
    {"west after east", With(Valid(), {"--bbox", "5,52,4,53"}), "-180 <= WEST < EAST <= 180"},
    {"south after north", With(Valid(), {"--bbox", "4,53,5,52"}), "-90 <= SOUTH < NORTH <= 90"},
    {"latitude", With(Valid(), {"--bbox", "4,52,5,95"}), "-90 <= SOUTH < NORTH <= 90"},
    {"one column", With(Valid(), {"--size", "1x100"}), "--size: expected WIDTHxHEIGHT"},
    {"no height", With(Valid(), {"--size", "100"}), "--size: expected WIDTHxHEIGHT"},
    {"too wide", With(Valid(), {"--size", "200001x10"}), "--size: expected WIDTHxHEIGHT"},
    {"zoom word", With(Valid(), {"--zoom", "high"}), "--zoom: expected a zoom level"},
    {"zoom fraction", With(Valid(), {"--zoom=14.5"}), "--zoom: expected a zoom level"},
    {"no format", With(Valid(), {"--out", "x.gif"}),
     "--out: expected a name ending in .tif, .tiff, .png, .jpg or .jpeg, got 'x.gif'"},
    {"folder as output", With(Valid(), {"--out", "images/"}), "--out: expected a file name"},
    {"unknown driver", With(Valid(), {"--format", "NoSuchDriver"}),
     "--format: GDAL has no driver NoSuchDriver"},
    {"read-only driver", With(Valid(), {"--format", "CEOS"}),
     "--format: GDAL's driver CEOS cannot create raster files"},
    {"creation option", With(Valid(), {"--co", "COMPRESS"}), "--co: expected NAME=VALUE"},
    {"max memory", With(Valid(), {"--max-memory", "0"}), "--max-memory: expected megabytes"},
    {"threads", With(Valid(), {"--threads", "0"}), "--threads: expected 1 to 1024"},
    {"no-alpha with value", With(Valid(), {"--no-alpha=1"}), "--no-alpha takes no value"},
    {"source", With(Valid(), {"--source", "ftp"}),
     "--source: expected synthetic, synthetic:photo or http"},
    {"jobs", With(Valid(), {"--source", "http", "--jobs", "0"}), "--jobs: expected 1 to 64"},
    {"timeout", With(Valid(), {"--source", "http", "--timeout", "-1"}),
     "--timeout: expected seconds"},
    {"retries", With(Valid(), {"--source", "http", "--retries", "99"}),
     "--retries: expected 0 to 10"},
    {"deadline", With(Valid(), {"--source", "http", "--deadline", "-1"}),
     "--deadline: expected seconds, 0 (none) to 604800"},
    {"deadline word", With(Valid(), {"--source", "http", "--deadline", "soon"}),
     "--deadline: expected seconds"},
    {"host failures", With(Valid(), {"--source", "http", "--host-failures", "1.5"}),
     "--host-failures: expected 0 (never) to 1000"},
    {"deadline synthetic", With(Valid(), {"--deadline", "5"}), "--deadline needs --source http"},
    {"connect-to host", With(Valid(), {"--source", "http", "--connect-to", "a b:80"}),
     "--connect-to: expected HOST:PORT"},
    {"connect-to port", With(Valid(), {"--source", "http", "--connect-to", "localhost:99999"}),
     "--connect-to: expected HOST:PORT"},
    {"cache without http", With(Valid(), {"--cache", "tiles"}), "--cache needs --source http"},
    {"offline without cache", With(Valid(), {"--source", "http", "--offline"}),
     "--offline needs --cache DIR"},
    {"refresh without cache", With(Valid(), {"--source", "http", "--refresh"}),
     "--refresh needs --cache DIR"},
    {"refresh offline",
     With(Valid(), {"--source", "http", "--cache", "c", "--offline", "--refresh"}),
     "--offline and --refresh exclude each other"},
    {"refresh synthetic", With(Valid(), {"--refresh"}), "--refresh needs --source http"},
    {"max tiles", With(Valid(), {"--max-tiles", "0"}), "--max-tiles: expected 1 to 65536"},
    {"unknown", With(Valid(), {"--colour", "red"}), "unknown option --colour"},
    {"unknown last", With(Valid(), {"--colour"}), "unknown option --colour"},
    {"unknown short", With(Valid(), {"-x"}), "unknown option -x"},
    {"bbox and extent", With(Valid(), {"--extent", "4.6,51.9,5.4,52.3"}),
     "give one of --bbox and --extent"},
    {"size and resolution", With(Valid(), {"--resolution", "0.01"}),
     "give one of --size and --resolution"},
    {"no rectangle",
     {"--layer", "map", "--size", "8x8", "--out", "x.png"},
     "missing --bbox or --extent"},
    {"extent order",
     {"--layer", "map", "--extent", "5,52,4,53", "--size", "8x8", "--out", "x.png"},
     "--extent: expected -180 <= WEST < EAST <= 180"},
    {"resolution word",
     {"--layer", "map", "--bbox", "4,52,5,53", "--resolution", "fine", "--out", "x.png"},
     "--resolution: expected DEGREES or X,Y"},
    {"resolution zero",
     {"--layer", "map", "--bbox", "4,52,5,53", "--resolution", "0,0.1", "--out", "x.png"},
     "--resolution: expected DEGREES or X,Y"},
    {"resolution too fine",
     {"--layer", "map", "--bbox", "4,52,5,53", "--resolution", "1e-6", "--out", "x.png"},
     "--resolution: gives an image outside 2 to 200000 pixels"},
    {"srs", With(Valid(), {"--srs", "EPSG:32633"}), "--srs: expected EPSG:4326 or EPSG:3857"},
    {"web mercator by pixel centres", With(Valid(), {"--srs", "EPSG:3857"}),
     "--srs EPSG:3857 takes the image's outer edges in metres: --extent, not --bbox"},
    {"web mercator past the square",
     {"--layer", "map", "--srs", "EPSG:3857", "--extent", "0,0,20037509,1", "--size", "8x8",
      "--out", "x.png"},
     "--extent: expected MINX < MAXX and MINY < MAXY within the square"},
    {"web mercator extent in degrees order",
     {"--layer", "map", "--extent", "1e6,6e6,1.1e6,6.1e6", "--size", "8x8", "--out", "x.png",
      "--srs", "EPSG:4326"},
     "--extent: expected -180 <= WEST < EAST <= 180"},
    {"web mercator list",
     {"--layer", "map", "--srs", "EPSG:3857", "--extent", "1e6,6e6,1.1e6,6.1e6", "--size", "8x8",
      "--list-urls"},
     "--srs EPSG:3857 does not list URLs"},
    {"version with value", {"--version=1"}, "--version takes no value"},
    {"stray word", With(Valid(), {"extra"}), "unexpected argument 'extra'"},
    {"value missing", With(Valid(), {"--zoom"}), "--zoom needs a value"},
    {"flag with value", With(Valid(), {"--quiet=yes"}), "--quiet takes no value"},
};

// The rows are built during static initialisation, before main, by calls to Valid and With.
// ValuesIn copies them, and the lambda turns each row into a test name.
INSTANTIATE_TEST_SUITE_P(Cases, BadCommandLine, ::testing::ValuesIn(kBadLines),
                         [](const auto& info) {
                           std::string name = info.param.why;
                           // gtest accepts letters, digits and underscores in a name, so "no-alpha
                           // with value" becomes no_alpha_with_value. Labels that differ in
                           // punctuation alone would collide. The cast matters because isalnum is
                           // undefined for a negative char.
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// One rule for every option: given twice, it is an error (a second value
// would otherwise replace the first without a word); --co once per NAME.
// The rest of the line is valid, and downloads nothing.
std::vector<std::string> ValidListing() {
  // --source http and --cache are there because other options depend on them: --jobs and --timeout
  // belong to the http source, and --offline needs a cache directory. Without them a row could
  // fail for that reason instead of for the repetition.
  return With(Valid(), {"--list-urls", "--source", "http", "--cache", "c"});
}

// Options that the base line already holds, such as --layer, --out, --source, --cache and
// --list-urls, are added once; the others are added twice. The second value has to be a valid one,
// or the message would be about the value. Repeating the same value is an error too, as with
// --source http. Different spellings count as one option: --zoom 14 with --zoom=15, and --quiet
// with -q, which is reported under its long name. NAMEs of --co are compared without regard to
// case, and the message shows the first spelling.
const BadLine kTwice[] = {
    {"layer", With(ValidListing(), {"--layer", "map"}), "--layer given twice"},
    {"out", With(ValidListing(), {"--out", "y.png"}), "--out given twice"},
    {"zoom", With(ValidListing(), {"--zoom", "14", "--zoom=15"}), "--zoom given twice"},
    {"format", With(ValidListing(), {"--format", "PNG", "--format", "GTiff"}),
     "--format given twice"},
    {"co name", With(ValidListing(), {"--co", "ZLEVEL=1", "--co", "zlevel=9"}),
     "--co: ZLEVEL given twice"},
    {"no alpha", With(ValidListing(), {"--no-alpha", "--no-alpha"}), "--no-alpha given twice"},
    {"max memory", With(ValidListing(), {"--max-memory", "64", "--max-memory", "128"}),
     "--max-memory given twice"},
    {"threads", With(ValidListing(), {"--threads", "1", "--threads", "4"}),
     "--threads given twice"},
    {"plugin", With(ValidListing(), {"--plugin", "a.so", "--plugin", "b.so"}),
     "--plugin given twice"},
    {"source", With(ValidListing(), {"--source", "http"}), "--source given twice"},
    {"jobs", With(ValidListing(), {"--jobs", "2", "--jobs", "3"}), "--jobs given twice"},
    {"timeout", With(ValidListing(), {"--timeout", "2", "--timeout", "3"}),
     "--timeout given twice"},
    {"connect timeout", With(ValidListing(), {"--connect-timeout", "2", "--connect-timeout", "3"}),
     "--connect-timeout given twice"},
    {"retries", With(ValidListing(), {"--retries", "1", "--retries", "2"}),
     "--retries given twice"},
    {"connect to", With(ValidListing(), {"--connect-to", "a:1", "--connect-to", "b:2"}),
     "--connect-to given twice"},
    {"cache", With(ValidListing(), {"--cache", "d"}), "--cache given twice"},
    {"offline", With(ValidListing(), {"--offline", "--offline"}), "--offline given twice"},
    {"max tiles", With(ValidListing(), {"--max-tiles", "9", "--max-tiles", "10"}),
     "--max-tiles given twice"},
    {"quiet and q", With(ValidListing(), {"--quiet", "-q"}), "--quiet given twice"},
    {"verbose", With(ValidListing(), {"--verbose", "--verbose"}), "--verbose given twice"},
    {"list urls", With(ValidListing(), {"--list-urls"}), "--list-urls given twice"},
    {"allow missing", With(ValidListing(), {"--allow-missing", "--allow-missing"}),
     "--allow-missing given twice"},
    {"allow empty", With(ValidListing(), {"--allow-empty", "--allow-empty"}),
     "--allow-empty given twice"},
    {"version", {"--version", "--version"}, "--version given twice"},
};

// The prefix GivenTwice keeps these names apart from those of the first table, which has labels
// such as "layer", "jobs" and "retries" as well.
INSTANTIATE_TEST_SUITE_P(GivenTwice, BadCommandLine, ::testing::ValuesIn(kTwice),
                         [](const auto& info) {
                           std::string name = info.param.why;
                           // The same replacement as for the first table: "quiet and q" becomes
                           // quiet_and_q.
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The stages whose times --verbose prints are those the help names, in order.
TEST(Help, NamesEveryStageVerbosePrints) {
  host::test::TempDir dir;
  // A complete run that writes an image, since the stage times exist only after real work. -q is
  // given as well, so the stages line has to appear even when the tool is told to be quiet.
  const host::test::ToolRun run =
      host::test::RunTool({"--layer", "sat", "--bbox", "5.50,52.35,5.56,52.39", "--size", "64x48",
                           "--zoom", "14", "--out", (dir / "v.png").string(), "--verbose", "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::smatch line;
  // Captures what follows "stages: " up to an opening bracket or the end of the line, so a remark
  // in brackets after the times is not taken for a stage.
  ASSERT_TRUE(std::regex_search(run.err, line, std::regex("stages: ([^(\n]*)"))) << run.err;
  std::vector<std::string> stages;
  // A string of its own, not the sub-match: the regex iterator below keeps iterators into the
  // text, so the text has to outlive the loop. The same goes for the named regex.
  const std::string text = line[1];
  // Picks the word in front of a time in seconds. From "first 0.12 s, second 1.3 s" the loop
  // collects first and second, and the text built from them is "(first, second)".
  const std::regex stage("([a-z]+) [0-9.]+ s");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), stage);
       it != std::sregex_iterator(); ++it) {
    stages.push_back((*it)[1]);
  }
  // Without this, output in another format would leave no stages, and the test would go on to
  // search the help for "()".
  ASSERT_FALSE(stages.empty()) << run.err;
  std::string named = "(";
  // named starts as "(", of length 1, so the comma is left out before the first stage and put
  // before the later ones.
  for (const std::string& s : stages) named += (named.size() > 1 ? ", " : "") + s;
  named += ")";
  const host::test::ToolRun help = host::test::RunTool({"--help"});
  // Searches for the whole bracketed list as one piece. A stage missing from the help, an extra
  // one, or a different order makes it fail, and so does other spacing between the names.
  EXPECT_NE(help.out.find(named), std::string::npos) << named << "\n" << help.out;
}

TEST(Help, ExplainsEveryOptionWithAnExample) {
  const host::test::ToolRun run = host::test::RunTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  // Help that was asked for is a result, not an error: it goes to standard output with status 0,
  // while the mistakes above go to the error stream with status 2.
  EXPECT_TRUE(run.err.empty()) << run.err;
  // The list is kept by hand and mixes options with headings of the help text. An option added to
  // the tool is not checked until it is added here too.
  for (const char* option : {"--layer",      "--bbox",       "--extent",        "--size",
                             "--resolution", "--zoom",       "--out",           "--source",
                             "--plugin",     "--max-tiles",  "--list-urls",     "--quiet",
                             "--verbose",    "--version",    "--jobs",          "--connect-timeout",
                             "--timeout",    "--retries",    "--connect-to",    "--cache",
                             "--offline",    "--refresh",    "--allow-missing", "Missing tiles:",
                             "--format",     "--co",         "--no-alpha",      "--max-memory",
                             "--threads",    "--deadline",   "--host-failures", "Redirects",
                             "Examples:",    "Exit status:", "--allow-empty",   "--srs"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

// Help asked for anywhere is given, whatever else is wrong on the line.
TEST(Help, WinsOverEveryOtherError) {
  // The reference text. Comparing whole outputs below rules out a shortened help or an error
  // message mixed into it.
  const host::test::ToolRun help = host::test::RunTool({"--help"});
  // In three of the rows the mistake stands before --help, so the tool cannot stop at the first
  // error it meets. In "-h --zoom" it comes after, as an option without its value. The last row
  // has a mistake on both sides.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--colour", "red", "--help"},
                                             {"-h", "--zoom"},
                                             {"--layer", "road", "--help"},
                                             {"stray", "--help", "--quiet=yes"}}) {
    const host::test::ToolRun run = host::test::RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << args.front();
    EXPECT_EQ(run.out, help.out) << args.front();
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
}

}  // namespace
}  // namespace velkor::render::test
