/*
 * Turns the program's arguments into either a filled set of options or one error message. A first
 * pass looks only for a request for help. A second reads word by word, using the option tables to
 * tell flags from options with values, and a parser object stores each accepted value through
 * references into the result. What depends on several options at once, such as the rectangle's
 * units, the size from a resolution or an option tied to HTTP, waits until all words are read, so
 * options may come in any order. The first check that fails ends the parse, so the order of the
 * checks decides which mistake the user sees.
 */
#include "render/cli/command_line.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include "host/options/option_value.h"
#include "host/options/option_word.h"
#include "host/session/extent.h"
#include "host/session/web_mercator.h"
#include "render/outputs/output_format.h"

namespace velkor::render {

namespace {

constexpr int kMinEdgePx = 2;  // a single row or column has no pixel size
// The --size message and the help text spell this number out, so a change here has to be made
// there too. The --resolution message builds it from the constant.
constexpr int kMaxEdgePx = 200000;
// A render of hours of downloads is rare enough to ask for it; a hung
// provider must not keep a script waiting for longer.
constexpr double kDefaultDeadlineSeconds = 3600;

// The callers touch out only after a true result and otherwise word their own message with the
// option's name, so nothing about the cause is passed back.
bool ParseInt(const std::string& text, long min, long max, long& out) {
  return host::ReadInteger(text, min, max, out);
}

// Takes no range: each caller tests its own limits after the text has been read as a number.
bool ParseDouble(const std::string& text, double& out) { return host::ReadFinite(text, out); }

// Keeps empty parts, so "1,,2" gives "1", "" and "2" and a count of parts shows a stray separator.
// Empty text gives one empty part: the result has at least one element, which --resolution relies
// on when it reads parts[0].
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    // At the last part, at is npos, so at - start is still no less than what remains and substr
    // stops at the end of the text. start is at most text.size(), even after a trailing separator,
    // so substr does not throw.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Looks at the text alone and not at the disk: "maps/" is refused as a folder, while "maps" passes
// even if a folder of that name exists.
bool NamesAFile(const std::string& path) { return !path.empty() && path.back() != '/'; }

// NAME=VALUE as gdal_translate -co takes it: a name of letters, digits and
// underscores.
bool ValidCreationOption(const std::string& text) {
  // The first '=' ends the name, so the value may be empty or hold further '=' signs: "A=B=C" has
  // the name A and the value B=C. An '=' in front leaves no name and is refused.
  const std::size_t eq = text.find('=');
  if (eq == 0 || eq == std::string::npos) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    // isalnum is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '_') return false;
  }
  return true;
}

// Options that take a value. A name neither here nor among the flags is
// unknown, wherever it stands.
constexpr const char* kValueOptions[] = {
    "--layer",      "--bbox",       "--extent", "--size",      "--resolution",      "--zoom",
    "--out",        "--plugin",     "--source", "--jobs",      "--connect-timeout", "--timeout",
    "--retries",    "--connect-to", "--cache",  "--max-tiles", "--host-failures",   "--co",
    "--max-memory", "--threads",    "--format", "--srs",       "--deadline"};
// A name added to one of these two tables also needs its branch in Parser::Flag or Parser::Value.
// Without it the name is classified here but still ends as an unknown option.
constexpr const char* kFlags[] = {
    "--help",        "-h",        "--version", "--quiet",     "-q",
    "--verbose",     "--offline", "--refresh", "--list-urls", "--allow-missing",
    "--allow-empty", "--no-alpha"};

// Compares whole names, case included, so an abbreviation such as --res does not match
// --resolution.
bool IsOneOf(const std::string& name, const char* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (name == names[i]) return true;
  }
  return false;
}

// Passed to host::ReadOptionWord as its view of the option tables. Short forms are listed as names
// of their own and are matched to their long forms only when repeats are counted.
host::OptionKind KindOf(const std::string& name) {
  if (IsOneOf(name, kFlags, std::size(kFlags))) return host::OptionKind::Flag;
  if (IsOneOf(name, kValueOptions, std::size(kValueOptions))) return host::OptionKind::Valued;
  return host::OptionKind::Unknown;
}

// WEST,SOUTH,EAST,NORTH in degrees, each pair in order.
bool ParseRect(const std::string& v, OutputSrs srs, host::GeoRect& rect, std::string& expected) {
  const std::vector<std::string> parts = Split(v, ',');
  double c[4];
  const bool metres = srs == OutputSrs::WebMercator;
  // Set before the first test, so that every false return leaves a text for the caller's message.
  // The range tests below replace it with the rule that was broken, since by then the form itself
  // was right.
  expected =
      metres ? "MINX,MINY,MAXX,MAXY in EPSG:3857 metres" : "WEST,SOUTH,EAST,NORTH in degrees";
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (!ParseDouble(parts[i], c[i])) return false;
  }
  // In Web Mercator the same four fields hold metres, with west and south as the minima. Later
  // code has to consult the CRS before it treats them as degrees.
  rect = host::GeoRect{c[0], c[1], c[2], c[3]};
  if (metres) {
    constexpr double h = host::kWebMercatorHalfWorldM;
    // Written as the negation of what is allowed, so a NaN, for which each comparison is false,
    // would be refused as well. The strict comparisons also refuse a rectangle of no width or
    // height.
    if (!(rect.west >= -h && rect.west < rect.east && rect.east <= h && rect.south >= -h &&
          rect.south < rect.north && rect.north <= h)) {
      expected = "MINX < MAXX and MINY < MAXY within the square of +-20037508.342789244 m";
      return false;
    }
    return true;
  }
  // A rectangle across the 180th meridian does not pass: 170 to -170 has WEST above EAST. Such an
  // area takes two renders.
  if (!(rect.west >= -180 && rect.west < rect.east && rect.east <= 180)) {
    expected = "-180 <= WEST < EAST <= 180";
    return false;
  }
  if (!(rect.south >= -90 && rect.south < rect.north && rect.north <= 90)) {
    expected = "-90 <= SOUTH < NORTH <= 90";
    return false;
  }
  return true;
}

// A host name, an IPv4 address or a bracketed IPv6 address, then a port;
// libcurl takes the text as it is.
bool ValidConnectTo(const std::string& text) {
  // Host and port are read only to test the form and then dropped; the option keeps the text as
  // given.
  std::string host;
  long port = 0;
  return host::ReadHostPort(text, host, port);
}

// Writes through references into the Options and the error text of the result, so both must
// outlive it. The other members hold what cannot be settled until the last word is read. It is an
// aggregate that ParseCommandLine initialises by position, so adding or moving a member means
// changing that initialiser too.
struct Parser {
  Options& o;
  std::string& error;
  // Lets --offline and --refresh be checked after the loop, whether --cache came before or after
  // them.
  bool cacheGiven = false;
  bool httpOnlyGiven = false;
  std::string httpOnlyName;
  // Set together, so a test of resolutionX answers for both. The pixel counts have to wait for the
  // rectangle.
  std::optional<double> resolutionX, resolutionY;
  std::string rectName, rectText;  // the last --bbox or --extent

  // Runs once, after the loop, when the CRS is final. If several rectangles were given only the
  // last is read; ParseCommandLine then refuses the line by its count of them.
  bool ReadRect() {
    // No rectangle is no failure at this point: the check for missing options reports it, and
    // names a missing --layer first.
    if (rectName.empty()) return true;
    host::GeoRect rect;
    std::string expected;
    if (!ParseRect(rectText, o.srs, rect, expected)) return Bad(rectName, expected, rectText);
    o.rect = rect;
    // Having a value here is what later marks the rectangle as outer edges rather than pixel
    // centres. It keeps the edges after o.rect has been moved to the centres.
    if (rectName == "--extent") o.extent = rect;
    return true;
  }

  // Returns false in every case, so a branch can report and leave in one statement. A bad zoom
  // reads: --zoom: expected a zoom level such as 14, got 'x'.
  bool Bad(const std::string& option, const std::string& expected, const std::string& got) {
    error = option + ": expected " + expected + ", got '" + got + "'";
    return false;
  }

  // Remembers the first such option for the message. It cannot judge here, because --source may
  // still follow.
  void HttpOnly(const std::string& name) {
    if (!httpOnlyGiven) httpOnlyName = name;
    httpOnlyGiven = true;
  }

  // Each branch checks the text before it stores anything, and a false return has set the error. A
  // repeated option overwrites the earlier value, except --co, which adds to a list; the caller
  // detects the repeats.
  bool Value(const std::string& name, const std::string& v) {
    long n = 0;
    double d = 0;
    if (name == "--layer") {
      if (v != "sat" && v != "map" && v != "hybrid") return Bad(name, "sat, map or hybrid", v);
      o.layer = v;
    } else if (name == "--bbox" || name == "--extent") {
      // Read once the CRS is known: --srs may come after.
      rectName = name;
      rectText = v;
    } else if (name == "--srs") {
      if (v == "EPSG:4326") {
        o.srs = OutputSrs::Geographic;
      } else if (v == "EPSG:3857" || v == "EPSG:900913") {
        // EPSG:900913 is an older, unofficial code for the same projection and is still found in
        // map configurations.
        o.srs = OutputSrs::WebMercator;
      } else {
        return Bad(name, "EPSG:4326 or EPSG:3857", v);
      }
    } else if (name == "--resolution") {
      const std::vector<std::string> parts = Split(v, ',');
      double x = 0, y = 0;
      // One number serves both axes: "0.001" gives x and y 0.001, while "0.001,0.002" sets them
      // apart. The count is tested first, and the comparisons run only once both numbers have been
      // read.
      if (parts.size() > 2 || !ParseDouble(parts[0], x) ||
          !ParseDouble(parts.size() == 2 ? parts[1] : parts[0], y) || !(x > 0) || !(y > 0)) {
        return Bad(name, "DEGREES or X,Y, degrees per pixel above 0", v);
      }
      resolutionX = x;
      resolutionY = y;
    } else if (name == "--size") {
      // Only a small x separates the numbers: "1024x820" gives two parts, but "1024X820" stays one
      // part and is refused, as is "1x2x3" with three.
      const std::vector<std::string> parts = Split(v, 'x');
      long w = 0, h = 0;
      if (parts.size() != 2 || !ParseInt(parts[0], kMinEdgePx, kMaxEdgePx, w) ||
          !ParseInt(parts[1], kMinEdgePx, kMaxEdgePx, h)) {
        return Bad(name, "WIDTHxHEIGHT, each 2 to 200000 pixels", v);
      }
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
    } else if (name == "--zoom") {
      // Bounds the number only. The provider's own limits, 8 and 19 in the help text, are not
      // applied by this parser.
      if (!ParseInt(v, 0, 99, n)) return Bad(name, "a zoom level such as 14", v);
      o.zoom = static_cast<int>(n);
    } else if (name == "--out") {
      if (!NamesAFile(v)) return Bad(name, "a file name", v);
      o.out = v;
    } else if (name == "--format") {
      if (v.empty()) return Bad(name, "a GDAL raster driver such as GTiff, PNG or COG", v);
      o.format = v;
    } else if (name == "--co") {
      if (!ValidCreationOption(v)) return Bad(name, "NAME=VALUE", v);
      // Kept in the order given. The name check here sees one option at a time; repeats of a NAME
      // are caught in ParseCommandLine.
      o.creationOptions.push_back(v);
    } else if (name == "--max-memory") {
      if (!ParseInt(v, 1, 1 << 22, n)) return Bad(name, "megabytes, 1 or more", v);
      o.maxMemoryMb = static_cast<std::size_t>(n);
    } else if (name == "--threads") {
      if (!ParseInt(v, 1, 1024, n)) return Bad(name, "1 to 1024 requests at once", v);
      o.threads = static_cast<int>(n);
    } else if (name == "--plugin") {
      if (v.empty()) return Bad(name, "the plug-in library's file", v);
      o.plugin = v;
    } else if (name == "--source") {
      if (v == "synthetic") {
        o.source = SourceKind::Synthetic;
      } else if (v == "synthetic:photo") {
        o.source = SourceKind::SyntheticPhoto;
      } else if (v == "http") {
        o.source = SourceKind::Http;
      } else {
        return Bad(name, "synthetic, synthetic:photo or http", v);
      }
    } else if (name == "--jobs") {
      if (!ParseInt(v, 1, 64, n)) return Bad(name, "1 to 64 transfers", v);
      o.http.jobs = static_cast<int>(n);
      HttpOnly(name);
    } else if (name == "--connect-timeout" || name == "--timeout") {
      // Seconds become milliseconds rounded up, so 1.5 gives 1500 and 0.0001 gives 1. Plain
      // truncation would turn the second into 0, which libcurl does not take as a limit of zero
      // but as no limit or its own default.
      if (!ParseDouble(v, d) || d <= 0 || d > 3600) return Bad(name, "seconds, up to 3600", v);
      (name == "--timeout" ? o.http.timeoutMs : o.http.connectTimeoutMs) =
          static_cast<long>(std::ceil(d * 1000));
      HttpOnly(name);
    } else if (name == "--deadline") {
      // Unlike the two time-outs above, 0 is accepted, because here it stands for no deadline. The
      // value stays in seconds and may have a fraction.
      if (!ParseDouble(v, d) || d < 0 || d > 604800) {
        return Bad(name, "seconds, 0 (none) to 604800 (a week)", v);
      }
      o.http.deadlineSeconds = d;
      HttpOnly(name);
    } else if (name == "--host-failures") {
      if (!ParseInt(v, 0, 1000, n)) return Bad(name, "0 (never) to 1000", v);
      // Stored outside o.http, yet it still counts as an option that needs --source http.
      o.hostFailures = static_cast<int>(n);
      HttpOnly(name);
    } else if (name == "--retries") {
      if (!ParseInt(v, 0, 10, n)) return Bad(name, "0 to 10", v);
      o.http.retries = static_cast<int>(n);
      HttpOnly(name);
    } else if (name == "--connect-to") {
      if (!ValidConnectTo(v)) return Bad(name, "HOST:PORT", v);
      o.http.connectTo = v;
      HttpOnly(name);
    } else if (name == "--cache") {
      if (v.empty()) return Bad(name, "a folder", v);
      o.http.cacheDir = v;
      cacheGiven = true;
      HttpOnly(name);
    } else if (name == "--max-tiles") {
      if (!ParseInt(v, 1, 65536, n)) return Bad(name, "1 to 65536 tiles", v);
      o.maxTiles = static_cast<std::size_t>(n);
    } else {
      error = "unknown option " + name + " (see --help)";
      return false;
    }
    return true;
  }

  // Returns false for an unknown name without setting the error, unlike Value; the caller words
  // that message.
  bool Flag(const std::string& name) {
    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else if (name == "--verbose") {
      o.verbose = true;
    } else if (name == "--list-urls") {
      o.listUrls = true;
    } else if (name == "--quiet" || name == "-q") {
      o.quiet = true;
    } else if (name == "--no-alpha") {
      o.alpha = false;
    } else if (name == "--offline") {
      o.http.offline = true;
      HttpOnly(name);
    } else if (name == "--refresh") {
      o.http.refresh = true;
      HttpOnly(name);
    } else if (name == "--allow-missing") {
      o.allowMissing = true;
    } else if (name == "--allow-empty") {
      o.allowEmpty = true;
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

// Takes the arguments without the program's name, since the first element is already read as an
// option. Callers must look at ok before using the options: on a failure they hold whatever had
// been stored by then.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  // The compiler joins the two adjacent literals, so VELKOR_RENDER_VERSION has to be defined as a
  // quoted string.
  o.http.userAgent = "velkor-render/" VELKOR_RENDER_VERSION;
  o.http.deadlineSeconds = kDefaultDeadlineSeconds;
  // The parser refers into parsed, so what it stores or reports is already in the result when a
  // return below leaves early.
  Parser parser{o, parsed.error, false, false, {}, {}, {}, {}, {}};
  // Help wins over every mistake around it.
  for (const std::string& arg : args) {
    // Looks at every word, including one that stands as another option's value: --out -h shows the
    // help.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      parsed.ok = true;
      return parsed;
    }
  }
  // These count occurrences rather than kinds, so --bbox given twice fails the same test as --bbox
  // with --extent.
  int rects = 0, sizes = 0;
  // Each option once (--co once per NAME): a second value would otherwise
  // silently replace the first, or be silently ignored. Told after every
  // other mistake.
  std::set<std::string> given, coNames;
  // Holds the message for the first repeat only; later ones leave it as it is.
  std::string twice;
  host::OptionWord word;
  // The loop has no step of its own: host::ReadOptionWord has to move i past the word and any
  // value it took.
  for (std::size_t i = 0; i < args.size();) {
    if (!host::ReadOptionWord(args, i, KindOf, word, parsed.error)) return parsed;
    const std::string& name = word.name;
    // Short forms count as their long ones, so "-q --quiet" is a repeat.
    const std::string option = name == "-h" ? "--help" : name == "-q" ? "--quiet" : name;
    if (option == "--co" && word.value) {
      // This runs before the value is checked. Without an '=', find gives npos and the whole text
      // becomes the name, which does no harm because Value refuses it a few lines on. Upper case
      // makes compress=LZW and COMPRESS=WEBP the same NAME.
      std::string coName = word.value->substr(0, word.value->find('='));
      for (char& c : coName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!coNames.insert(coName).second && twice.empty()) {
        twice = "--co: " + coName + " given twice";
      }
    } else if (!given.insert(option).second && twice.empty()) {
      twice = option + " given twice; give each option once";
    }
    if (!word.value) {
      if (!parser.Flag(name)) {
        parsed.error = "unknown option " + name + " (see --help)";
        return parsed;
      }
      continue;
    }
    if (!parser.Value(name, *word.value)) return parsed;
    rects += name == "--bbox" || name == "--extent";
    sizes += name == "--size" || name == "--resolution";
  }
  // Placed after the loop but before the required options: --version needs no --layer, yet a
  // malformed or repeated option beside it is still an error.
  if (o.version) {
    parsed.error = twice;
    parsed.ok = twice.empty();
    return parsed;
  }
  // Comes before the check for missing options, so a malformed rectangle is reported even when
  // --layer is absent too.
  if (!parser.ReadRect()) return parsed;
  const bool needsOut = !o.listUrls;
  // Names only the first option missing, in this order. --out is asked for last, and not at all
  // with --list-urls, which writes no image.
  const char* missing = o.layer.empty()             ? "--layer"
                        : rects == 0                ? "--bbox or --extent"
                        : sizes == 0                ? "--size or --resolution"
                        : needsOut && o.out.empty() ? "--out"
                                                    : nullptr;
  if (missing != nullptr) {
    parsed.error = std::string("missing ") + missing + " (see --help)";
    return parsed;
  }
  if (rects > 1) {
    parsed.error = "give one of --bbox and --extent, once";
    return parsed;
  }
  if (sizes > 1) {
    parsed.error = "give one of --size and --resolution, once";
    return parsed;
  }
  // o.extent is set only by --extent, so an empty one at this point means that the rectangle came
  // from --bbox.
  if (o.srs == OutputSrs::WebMercator && !o.extent) {
    parsed.error = "--srs EPSG:3857 takes the image's outer edges in metres: --extent, not --bbox";
    return parsed;
  }
  if (o.srs == OutputSrs::WebMercator && o.listUrls) {
    parsed.error = "--srs EPSG:3857 does not list URLs; --list-urls is for EPSG:4326";
    return parsed;
  }
  if (parser.resolutionX) {
    // Pixels of --extent tile its edges; those of --bbox run from centre
    // to centre, one more than the steps between them.
    const bool betweenCentres = !o.extent;
    // o.rect must still hold the rectangle as typed here. For 4.6 to 5.4 degrees at 0.001 per
    // pixel, --extent gives 800 pixels and --bbox 801, because 800 steps lie between 801 centres.
    const std::optional<int> w = host::PixelsForResolution(
        o.rect.east - o.rect.west, *parser.resolutionX, betweenCentres, kMinEdgePx, kMaxEdgePx);
    const std::optional<int> h = host::PixelsForResolution(
        o.rect.north - o.rect.south, *parser.resolutionY, betweenCentres, kMinEdgePx, kMaxEdgePx);
    // Either side without a value fails the whole size; the dimensions are stored only when both
    // are in range.
    if (!w || !h) {
      parsed.error = "--resolution: gives an image outside 2 to " + std::to_string(kMaxEdgePx) +
                     " pixels a side for this rectangle";
      return parsed;
    }
    o.width = *w;
    o.height = *h;
  }
  // Needs the final width and height, since the centres lie half a pixel inside the edges: 4.6 to
  // 5.4 over 800 pixels becomes 4.6005 to 5.3995. From here on o.rect means pixel centres for both
  // kinds of rectangle.
  if (o.extent) o.rect = host::PixelCentresOfExtent(*o.extent, o.width, o.height);
  // A driver named with --format makes the extension irrelevant. Listing URLs is exempt because
  // --out may be empty then.
  if (o.format.empty() && DriverForExtension(o.out).empty() && !o.listUrls) {
    parsed.error = "--out: expected a name ending in .tif, .tiff, .png, .jpg or .jpeg, got '" +
                   o.out + "' (or name a GDAL driver with --format)";
    return parsed;
  }
  // The help gives synthetic as the default source, so --jobs 4 on its own ends here with "--jobs
  // needs --source http" instead of being ignored.
  if (o.source != SourceKind::Http && parser.httpOnlyGiven) {
    parsed.error = parser.httpOnlyName + " needs --source http";
    return parsed;
  }
  // With both flags and no cache the message names --offline; that the two exclude each other is
  // told only once a cache is given.
  if ((o.http.offline || o.http.refresh) && !parser.cacheGiven) {
    parsed.error = std::string(o.http.offline ? "--offline" : "--refresh") + " needs --cache DIR";
    return parsed;
  }
  if (o.http.offline && o.http.refresh) {
    parsed.error = "--offline and --refresh exclude each other";
    return parsed;
  }
  if (!twice.empty()) {
    parsed.error = twice;
    return parsed;
  }
  parsed.ok = true;
  return parsed;
}

// The raw string begins directly after its opening parenthesis, so the output has no blank first
// line, and the backslashes in the examples are printed as they stand. The text must not contain a
// closing parenthesis followed by a double quote, which would end it. Ranges and the default
// deadline are repeated by hand from the parser above and have to be changed along with it.
std::string HelpText() {
  return R"(Usage: velkor-render --layer sat|map|hybrid --bbox|--extent W,S,E,N
                     --size WxH|--resolution DEG --out FILE [options]
       velkor-render --version

Renders a longitude/latitude rectangle of one provider layer through the
VelkorData plug-in, exactly as the map viewer drives it, into a raster file
that opens in place in any GIS as WGS 84 (EPSG:4326). Where the provider
has no data (its placeholder tiles), the image gets an alpha band: 0 there,
255 over imagery, blended at the edges as the plug-in blends the imagery.

Required:
  --layer KIND         sat (aerial imagery), map (map sheets) or hybrid
  --extent W,S,E,N     the image's outer edges in degrees of longitude and
                       latitude, as gdal_translate -projwin and gdalwarp -te
                       give them: the image's corners lie on them
  --bbox W,S,E,N       or the rectangle of the pixel centres: pixel (0,0) is
                       centred on (W,N), the last pixel on (E,S)
  --size WxH           output size in pixels, 2 to 200000 each way
  --resolution D|X,Y   or the pixel size in degrees (as gdal's -tr); the size
                       is the nearest whole number of pixels
  --out FILE           the image (not needed with --list-urls); its
                       extension names the format: .tif/.tiff GeoTIFF
                       (tiled, DEFLATE, EPSG:4326 in its keys, BigTIFF where
                       needed), .png PNG with FILE.pgw, .jpg/.jpeg JPEG with
                       FILE.jgw (no alpha); PNG and JPEG also get GDAL's
                       FILE.aux.xml

Options:
  --srs EPSG:3857      a Web Mercator image instead: --extent MINX,MINY,MAXX,MAXY
                       in EPSG:3857 metres (as a WMS BBOX), --size or
                       --resolution in metres; each row is one plug-in request
                       at its centre latitude, so each pixel is sampled once.
                       Default EPSG:4326
  --format DRIVER      any GDAL raster driver that can create files (COG,
                       WEBP, ...), whatever the extension of --out
  --co NAME=VALUE      a creation option for the driver, as gdal_translate
                       -co; repeatable, once per NAME; replaces the tool's
                       default of the same name
  --no-alpha           RGB only, no alpha band
  --zoom Z             provider zoom 8 (coarse) to 19 (fine); below 8 is
                       served as 8. Default: the zoom whose metres per pixel
                       best match the output's, or the finest coarser one
                       that --max-tiles allows; the tool says which and why
  --source KIND        synthetic (default): a built-in stand-in for the
                       provider's tile service, no network needed;
                       synthetic:photo: the same with fine detail in the
                       aerial layers, as hard to compress as photographs;
                       http: download the plug-in's URLs
  --plugin PATH        the plug-in library (default: the one beside the tool)
  --max-tiles N        refuse requests of more than N tiles (default 2048);
                       a render in strips applies it to each strip
  --max-memory MB      memory for the requests in flight, their tiles and
                       images (default 1024); a larger output is rendered
                       in horizontal strips
  --threads N          strips rendered at once, and GDAL's threads for
                       compressing the output unless --co NUM_THREADS
                       says otherwise (default: one per core)
  --list-urls          print the URL of every tile the render would download
                       (every strip's), one a line, and download nothing
  --allow-missing      render also when tiles failed (after their retries),
                       as missing tiles, and say how many
  --allow-empty        write the output also when no pixel of it has imagery
                       (every tile missing or a placeholder: white, and
                       clear where it holds alpha; a blank aerial result:
                       as the plug-in made it)
  --quiet, -q          no progress (on a terminal one line redrawn in place,
                       elsewhere a line at every 10 %)
  --verbose            also the URLs fetched and the time of each stage
                       (download, decode, compose, encode, write), on stderr
  --version            the tool's version and the plug-in's names
  --help, -h           this text

Options of --source http:
  --jobs N             parallel transfers, 1 to 64 (default 8)
  --connect-timeout S  seconds to connect, per attempt (default 10)
  --timeout S          seconds for a whole transfer, per attempt (default 60)
  --retries N          further attempts after a time-out, a refused or reset
                       connection, a body cut short or no tile, 408, 429
                       or 5xx, with doubling back-off from 0.5 s, honouring
                       Retry-After (default 3)
  --deadline S         seconds for all of the run's downloads (default 3600;
                       0: none); transfers still running then end, and the
                       tiles not had by then fail
  --host-failures N    after N connections in a row to one host failed or
                       timed out, its remaining tiles fail at once, and the
                       tool says so (default 5; 0: never). The host is the
                       address of --connect-to when it is given
  --connect-to H:P     connect to host H, port P for every tile host name
                       (the URLs and their Host header stay as they are)
  --cache DIR          keep downloaded tiles in DIR and use them again; only
                       files that decode as tiles are kept, and an entry
                       that does not is fetched again; a folder that cannot
                       be written (read-only, full) costs one warning line,
                       and the tiles are used all the same
  --offline            use only --cache; a tile not in it fails (missing
                       tiles are never cached: add --allow-missing)
  --refresh            fetch every tile again and replace what --cache holds
                       (a tile the server no longer has leaves it)
  Redirects (301, 302, 303, 307, 308) are followed, 5 at most, to http and
  https only.

Missing tiles:
  A tile the server answers with 404, 410 or 204 does not exist: it comes
  out white with alpha 0 (see --no-alpha), the run goes on and says how
  many were missing. Any other failure that outlives its retries ends the
  run with status 5, naming the first URL and how many failed, unless
  --allow-missing is given. An output none of whose tiles has imagery is
  no result: status 6 and nothing written, unless --allow-empty.

Exit status:
  0 done; 2 bad command line; 3 the plug-in did not load or refused the
  layer; 4 no tiles: the rectangle leaves the provider's coverage (the
  message names the corners and where the coverage lies), the zoom is above
  19, or the request needs too many tiles (the message says how many, and
  a --max-tiles or --zoom that would do); 5 tiles failed (see Missing tiles);
  6 no imagery: no pixel of the output has any (every tile missing, failed
  with --allow-missing, or a placeholder, or an empty aerial result), and
  nothing is written unless --allow-empty; 7 the output cannot be written
  (its folder is checked before anything is downloaded); 8 the plug-in or
  the tool failed otherwise (out of memory among them); 130 and 143
  interrupted by SIGINT or SIGTERM.

  Each option is given once (--co once per NAME). Every file is written
  under a temporary name beside it and renamed into place when complete: a
  run that fails or is interrupted leaves what was there as it was.

Examples:
  velkor-render --layer sat --extent 4.6,51.9,5.4,52.3 --size 1024x820 \
                --out sample.tif
  velkor-render --layer map --extent 4.6,51.9,5.4,52.3 --size 1024x820 \
                --format COG --co COMPRESS=WEBP --out sample-cog.tif
)";
}

}  // namespace velkor::render
