/*
 * Takes a render's strips one after another, decides whether each is written, written empty or
 * ends the run, and adds its counts and times to running totals. Take handles one strip and
 * returns a non-zero status to stop; Finish closes the output after the last strip and words the
 * closing messages from those totals. The totals are plain unlocked members, so Take calls must
 * not overlap, nor may Finish run beside them. Options, format, strips, survey and writer are held
 * by reference and must outlive the object.
 */
#include "render/cli/render_run.h"

#include <algorithm>
#include <unordered_set>

#include "render/cli/exit_codes.h"
#include "render/cli/request_verdict.h"

namespace velkor::render {

namespace {

Part PartOf(const Options& options, const host::Strip& strip) {
  return Part{strip.centres, options.width, strip.rows};
}

}  // namespace

RenderRun::RenderRun(const Options& options, const OutputFormat& format, int zoom,
                     const std::vector<host::Strip>& strips, const host::Surveyor& survey,
                     StripWriter& writer, std::FILE* err)
    : options_(options),
      format_(format),
      zoom_(zoom),
      strips_(strips),
      survey_(survey),
      writer_(writer),
      err_(err) {}

int RenderRun::Take(std::size_t index, host::RectangleImage& image) {
  const host::Strip& strip = strips_[index];
  const host::RequestResult& result = image.result;
  // Settled before the status is looked at, because a strip that goes in empty may pass with a
  // status other than Ok. For other strips such a status ends the run before anything is counted
  // or written.
  const bool empty = StripWriter::WrittenEmpty(image, strips_.size() > 1, options_.allowEmpty);
  if (!empty && result.status != host::RequestStatus::Ok) {
    const Verdict verdict = VerdictOf(options_, PartOf(options_, strip), zoom_, survey_, result);
    return Fail(err_, verdict.exitCode, verdict.message);
  }
  // Imagery in some pixel: a tile that is neither missing nor a
  // placeholder, or an image the plug-in did not call empty.
  if (!empty && image.missingTiles + image.placeholderTiles < result.tileCount) {
    // Of 10 tiles, 4 missing and 6 placeholders leave 10 < 10 false, so the strip adds no imagery;
    // with 5 placeholders it would. One such strip is enough for the whole output to pass the test
    // in Close.
    anyImagery_ = true;
  }
  // The condition adds 0 or 1. WhyNoImagery compares the sum with the number of strips.
  emptyStrips_ += empty && result.status == host::RequestStatus::NoImagery;
  blankStrips_ += empty && result.blankImagery;
  noDataTiles_ += image.missingTiles + image.placeholderTiles;
  placeholderTiles_ += image.placeholderTiles;
  Add(image.outcome.fetch);
  downloadSeconds_ += image.outcome.downloadSeconds;
  decodeSeconds_ += image.outcome.decodeSeconds;
  composeSeconds_ += image.outcome.composeSeconds + image.alphaSeconds;
  encodeSeconds_ += writer_.PrepareSeconds(index);
  if (options_.verbose) {
    for (const std::string& url : image.outcome.urls) urls_.push_back(url);
  }
  const Clock::time_point start = Clock::now();
  std::string error;
  const StripWrite written = writer_.Write(index, image, error);
  writeSeconds_ += SecondsSince(start);
  // Mismatched pixels are blamed on the plug-in, other write failures on the output, hence two
  // exit statuses.
  if (written == StripWrite::PixelsMismatch) return Fail(err_, kExitPluginFailed, error);
  if (written != StripWrite::Ok) return Fail(err_, kExitOutput, error);
  rowsWritten_ += strip.rows;
  ReportProgress();
  return kExitOk;
}

int RenderRun::Finish(std::FILE* out) {
  const Clock::time_point start = Clock::now();
  // Completing the file counts as writing time, so Close is timed like the writes in Take.
  const int code = Close(out);
  writeSeconds_ += SecondsSince(start);
  if (code == kExitOk && options_.verbose) {
    // Strips name the tiles along their shared edges each; the store
    // fetched them once.
    std::unordered_set<std::string> named;
    for (const std::string& url : urls_) {
      if (named.insert(url).second) std::fprintf(err_, "fetched %s\n", url.c_str());
    }
    // Summed over the strips, which run side by side: the time each stage
    // took of the threads, against the whole run's.
    std::fprintf(err_,
                 "stages: download %.3f s, decode %.3f s, compose %.3f s, encode %.3f s, "
                 "write %.3f s "
                 "(%.3f s in all)\n",
                 downloadSeconds_, decodeSeconds_, composeSeconds_, encodeSeconds_, writeSeconds_,
                 SecondsSince(begun_));
  }
  return code;
}

double RenderRun::SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string RenderRun::WhyNoImagery() const {
  if (emptyStrips_ == strips_.size()) {
    if (strips_.size() == 1) {
      return blankStrips_ == 1
                 ? "empty aerial result: every pixel is the provider's blank colour"
                 : "no imagery: every tile is one of the provider's placeholder files";
    }
    return "no imagery: every strip lies in the provider's no-data area";
  }
  // Reached when some strip was not counted as empty, yet none had a usable tile. The reason then
  // comes from the summed fetch counts, and with nothing missing to tell, only placeholders remain
  // as the cause.
  const std::string missing = host::MissingLine(fetch_, "--allow-missing");
  if (missing.empty()) return "no imagery: every tile is one of the provider's placeholder files";
  return "no imagery: " + missing +
         (placeholderTiles_ > 0 ? ", the others are the provider's placeholder files" : "");
}

int RenderRun::Close(std::FILE* out) {
  // Tested before the writer finishes, so that an output without imagery is not completed unless
  // the options allow it.
  if (!anyImagery_ && !options_.allowEmpty) {
    return Fail(err_, kExitNoImagery, WhyNoImagery() + "; --allow-empty writes it all the same");
  }
  std::string error;
  if (!writer_.Finish(error)) return Fail(err_, kExitOutput, error);
  // Not an error, and so also under --quiet: the image has holes.
  const std::string missing = host::MissingLine(fetch_, "--allow-missing");
  if (!missing.empty()) std::fprintf(err_, "velkor-render: %s\n", missing.c_str());
  if (noDataTiles_ > 0 && options_.alpha && !format_.holdsAlpha) {
    std::fprintf(err_,
                 "velkor-render: %s holds no alpha: the %zu tiles without data come out white "
                 "(write .tif or .png to keep them transparent)\n",
                 format_.driver.c_str(), noDataTiles_);
  }
  std::fprintf(out, "wrote %s (%d x %d, %s, %s)%s%s\n", options_.out.c_str(), options_.width,
               options_.height, writer_.bands() == 4 ? "RGB and alpha" : "RGB",
               format_.driver.c_str(), writer_.worldFile().empty() ? "" : " with ",
               writer_.worldFile().c_str());
  return kExitOk;
}

void RenderRun::Add(const host::FetchSummary& strip) {
  fetch_.total += strip.total;
  fetch_.missing += strip.missing;
  fetch_.failed += strip.failed;
  fetch_.madeMissing = fetch_.madeMissing || strip.madeMissing;
  // Keeps the failure of the earliest strip that had one; later strips do not replace it.
  if (fetch_.firstFailure.empty()) fetch_.firstFailure = strip.firstFailure;
  for (const auto& reason : strip.missingReasons) {
    auto known = std::find_if(fetch_.missingReasons.begin(), fetch_.missingReasons.end(),
                              [&](const auto& r) { return r.first == reason.first; });
    if (known == fetch_.missingReasons.end()) {
      fetch_.missingReasons.push_back(reason);
    } else {
      known->second += reason.second;
    }
  }
  // Most frequent reason first; the stable sort leaves equal counts in the order they were first
  // met. Counts of 3 for A and 2 for B, joined by a strip with 4 more for B, become B 6, A 3.
  std::stable_sort(fetch_.missingReasons.begin(), fetch_.missingReasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
}

void RenderRun::ReportProgress() {
  if (options_.quiet || strips_.size() == 1) return;
  // Rounds down, and multiplies in 64 bits so that ten times the rows cannot overflow an int. With
  // 256 of 1000 rows written, 2560 / 1000 gives 2, told as 20 %. A strip that crosses several
  // tenths gets one line, for the last of them.
  const int tenths = static_cast<int>(10LL * rowsWritten_ / options_.height);
  if (tenths <= tenthsReported_) return;
  tenthsReported_ = tenths;
  std::fprintf(err_, "rows %d/%d (%d %%) written\n", rowsWritten_, options_.height, 10 * tenths);
}

}  // namespace velkor::render
