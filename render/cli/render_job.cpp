#include "render/cli/render_job.h"

#include <unistd.h>

#include <gdal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "host_common/plugin_text.h"
#include "render/cli/exit_codes.h"
#include "render/cli/http_source.h"
#include "render/cli/memory_budget.h"
#include "render/cli/request_verdict.h"
#include "render/cli/url_list.h"
#include "render/cli/version_text.h"
#include "render/outputs/output_folder.h"
#include "render/outputs/output_format.h"
#include "render/outputs/raster_output.h"
#include "render/outputs/strip_writer.h"
#include "render/outputs/unfinished_files.h"
#include "host/session/plugin_loader.h"
#include "host/session/rectangle_render.h"
#include "host/session/request_head.h"
#include "host/session/strip_plan.h"
#include "host/session/strip_runner.h"
#include "host/session/zoom_choice.h"
#include "host/sources/fetch_summary.h"
#include "host/sources/http_fetcher.h"
#include "host/sources/progress_line.h"
#include "host/sources/store_tile_source.h"
#include "host/sources/synthetic_tile_service.h"
#include "host/sources/tile_store.h"

namespace velkor::render {

namespace {

int Fail(std::FILE* err, int code, const std::string& message) {
  std::fprintf(err, "velkor-render: %s\n", message.c_str());
  return code;
}

Part PartOf(const Options& options, const host::Strip& strip) {
  return Part{strip.centres, options.width, strip.rows};
}

// Takes the strips in row order: what each request came to, the counts
// and times of the run, the strips handed to the writer, and at the end
// what the tool says of the whole.
class RenderRun {
 public:
  RenderRun(const Options& options, const OutputFormat& format, int zoom,
            const std::vector<host::Strip>& strips, const host::Surveyor& survey,
            StripWriter& writer, std::FILE* err)
      : options_(options),
        format_(format),
        zoom_(zoom),
        strips_(strips),
        survey_(survey),
        writer_(writer),
        err_(err) {}

  int Take(std::size_t index, host::RectangleImage& image) {
    const host::Strip& strip = strips_[index];
    const host::RequestResult& result = image.result;
    const bool empty = StripWriter::WrittenEmpty(image, strips_.size() > 1, options_.allowEmpty);
    if (!empty && result.status != host::RequestStatus::Ok) {
      const Verdict verdict = VerdictOf(options_, PartOf(options_, strip), zoom_, survey_, result);
      return Fail(err_, verdict.exitCode, verdict.message);
    }
    // Imagery in some pixel: a tile that is neither missing nor a
    // placeholder, or an image the plug-in did not call empty.
    if (!empty && image.missingTiles + image.placeholderTiles < result.tileCount) {
      anyImagery_ = true;
    }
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
    if (written == StripWrite::PixelsMismatch) return Fail(err_, kExitPluginFailed, error);
    if (written != StripWrite::Ok) return Fail(err_, kExitOutput, error);
    rowsWritten_ += strip.rows;
    ReportProgress();
    return kExitOk;
  }

  int Finish(std::FILE* out) {
    const Clock::time_point start = Clock::now();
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

 private:
  using Clock = std::chrono::steady_clock;

  static double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // An output without a pixel of imagery is no result: status 6, nothing
  // written, unless --allow-empty.
  std::string WhyNoImagery() const {
    if (emptyStrips_ == strips_.size()) {
      if (strips_.size() == 1) {
        return blankStrips_ == 1
                   ? "empty aerial result: every pixel is the provider's blank colour"
                   : "no imagery: every tile is one of the provider's placeholder files";
      }
      return "no imagery: every strip lies in the provider's no-data area";
    }
    const std::string missing = host::MissingLine(fetch_, "--allow-missing");
    if (missing.empty()) return "no imagery: every tile is one of the provider's placeholder files";
    return "no imagery: " + missing +
           (placeholderTiles_ > 0 ? ", the others are the provider's placeholder files" : "");
  }

  int Close(std::FILE* out) {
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

  // The strips' counts as one batch's: tiles at strip edges count in each
  // strip that needs them.
  void Add(const host::FetchSummary& strip) {
    fetch_.total += strip.total;
    fetch_.missing += strip.missing;
    fetch_.failed += strip.failed;
    fetch_.madeMissing = fetch_.madeMissing || strip.madeMissing;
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
    std::stable_sort(fetch_.missingReasons.begin(), fetch_.missingReasons.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
  }

  // Off a terminal and on one alike: a line at every tenth of the rows.
  void ReportProgress() {
    if (options_.quiet || strips_.size() == 1) return;
    const int tenths = static_cast<int>(10LL * rowsWritten_ / options_.height);
    if (tenths <= tenthsReported_) return;
    tenthsReported_ = tenths;
    std::fprintf(err_, "rows %d/%d (%d %%) written\n", rowsWritten_, options_.height, 10 * tenths);
  }

  const Options& options_;
  const OutputFormat& format_;
  const int zoom_;
  const std::vector<host::Strip>& strips_;
  const host::Surveyor& survey_;
  StripWriter& writer_;
  std::FILE* const err_;
  bool anyImagery_ = false;
  std::size_t emptyStrips_ = 0;  // of the plug-in's no imagery, written empty
  std::size_t blankStrips_ = 0;  // ... of those, blank aerial imagery
  std::size_t noDataTiles_ = 0;
  std::size_t placeholderTiles_ = 0;
  int rowsWritten_ = 0;
  int tenthsReported_ = 0;
  std::vector<std::string> urls_;
  host::FetchSummary fetch_;
  const Clock::time_point begun_ = Clock::now();
  // encode: the strips laying out and deflating their pixels, on their own
  // threads; write: the one thread handing them to the file.
  double downloadSeconds_ = 0, decodeSeconds_ = 0, composeSeconds_ = 0, encodeSeconds_ = 0,
         writeSeconds_ = 0;
};

}  // namespace

int RunRender(const Options& options, std::FILE* out, std::FILE* err) {
  const bool writes = !options.listUrls && !options.version;
  std::string error;
  // Before anything is loaded or downloaded: a run that cannot write its
  // result should not spend minutes on tiles first.
  if (writes && !CheckOutputFolder(options.out, error)) return Fail(err, kExitOutput, error);
  if (writes) RemoveUnfinishedFilesOnSignal("velkor-render", options.out);

  const std::string pluginPath =
      options.plugin.empty() ? host::DefaultPluginPath() : options.plugin;
  host::PluginLibrary plugin;
  if (!host::LoadPlugin(pluginPath, plugin, error)) return Fail(err, kExitPlugin, error);
  if (!host::IsDataPlugin(plugin.QuelPluginInfo())) {
    return Fail(err, kExitPlugin, pluginPath + " is not a data plug-in");
  }
  if (options.version) {
    PrintVersion(pluginPath, *plugin.QuelPluginInfo(), out);
    return kExitOk;
  }

  OutputFormat format;
  if (writes) {
    InitGdal();
    const std::string driver =
        options.format.empty() ? DriverForExtension(options.out) : options.format;
    if (!ResolveOutputFormat(driver, options.creationOptions, options.threads, format, error)) {
      return Fail(err, kExitUsage, error);
    }
  }

  const bool terminal = isatty(fileno(err)) == 1;
  const int threads = options.threads > 0
                          ? options.threads
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::unique_ptr<host::TileSource> source;
  if (options.source == SourceKind::Http) {
    source = MakeHttpSource(options, err, terminal);
  } else {
    source = std::make_unique<host::SyntheticTileSource>(
        options.source == SourceKind::SyntheticPhoto ? host::SyntheticTexture::Photo
                                                     : host::SyntheticTexture::Flat,
        threads);
  }
  // What the tool says besides the result: on stdout, unless stdout carries
  // the URL list.
  std::FILE* report = options.listUrls ? err : out;

  const std::size_t maxMemoryMb = MaxMemoryWithinMachine(options.maxMemoryMb, err);
  const MemoryBudget budget = ShareBudget(maxMemoryMb, options.width, format.TakesTiles());
  if (writes) GDALSetCacheMax64(static_cast<GIntBig>(budget.gdalCacheBytes));
  // Strips side by side need the tiles along their shared edges at about
  // the same time: through one store, each is fetched and decoded once.
  host::TileStore store(*source, budget.storeBytes);
  const host::StoreTileSource sharedSource(store);

  host::RectangleRenderer renderer(plugin, sharedSource);
  if (!renderer.InitLayer(host::Utf16FromAscii(options.layer), kLayerId)) {
    return Fail(err, kExitPlugin, "the plug-in does not serve the layer " + options.layer);
  }
  const host::Surveyor survey = [&](const DataRequestRecord& head) {
    return renderer.SurveyRequest(head);
  };
  const auto tilesOf = [&](int zoom, const host::GeoRect& rect,
                           int rows) -> std::optional<std::size_t> {
    const host::Survey answer =
        survey(host::MakeRequestHead(kLayerId, zoom, rect, options.width, rows));
    if (!answer.named) return std::nullopt;
    return answer.urls.size();
  };
  const auto plan = [&](int zoom) {
    return host::PlanStrips(
        options.rect, options.width, options.height, {budget.stripBytes, threads},
        [&](const host::GeoRect& rect, int rows) { return tilesOf(zoom, rect, rows).value_or(0); });
  };

  int zoom = 0;
  std::vector<host::Strip> strips;
  if (options.zoom) {
    zoom = *options.zoom;
    strips = plan(zoom);
  } else {
    // The cap applies to each strip of a zoom, and the strip with the most
    // tiles at one zoom need not be the one at another (tile rows fall
    // elsewhere): a zoom fits when every strip planned for it does.
    const int best = host::ChooseZoom(options.rect, options.width, options.height).zoom;
    std::size_t stripsAtBest = 1;
    const auto mostTilesAt = [&](int z) -> std::optional<std::size_t> {
      const std::vector<host::Strip> planned = plan(z);
      if (z == best) stripsAtBest = planned.size();
      std::size_t most = 0;
      for (const host::Strip& strip : planned) {
        const std::optional<std::size_t> tiles = tilesOf(z, strip.centres, strip.rows);
        if (!tiles) return std::nullopt;
        most = std::max(most, *tiles);
      }
      return most;
    };
    const host::ZoomFit fit = host::ChooseZoomWithin(options.rect, options.width, options.height,
                                                     options.maxTiles, mostTilesAt);
    zoom = fit.choice.zoom;
    std::fprintf(report, "zoom %d: tiles of %.3g m per pixel for an output of %.3g m per pixel",
                 zoom, fit.choice.tileMetresPerPixel, fit.choice.outputMetresPerPixel);
    if (zoom != fit.bestZoom && fit.bestTiles) {
      std::fprintf(
          report, "; zoom %d suits it better but needs %zu tiles%s, more than %zu (--max-tiles)",
          fit.bestZoom, *fit.bestTiles, stripsAtBest > 1 ? " a strip" : "", options.maxTiles);
    } else if (zoom != fit.bestZoom) {
      std::fprintf(report, "; zoom %d suits it better but needs more tiles than the plug-in names",
                   fit.bestZoom);
    }
    std::fputc('\n', report);
    strips = plan(zoom);
  }

  if (options.listUrls) return ListUrls(options, zoom, strips, survey, out, err);

  const int stripThreads = StripThreads(budget, strips, threads);
  if (strips.size() > 1) {
    std::fprintf(report, "%zu strips of %d rows, up to %d at once within %zu MB\n", strips.size(),
                 strips.front().rows, stripThreads, maxMemoryMb);
  }
  host::ProgressLine progress(
      !options.quiet, err,
      terminal ? host::ProgressLine::Style::Terminal : host::ProgressLine::Style::Plain);
  host::StripRun run;
  run.base.layerId = kLayerId;
  run.base.zoom = zoom;
  run.base.centres = options.rect;
  run.base.width = options.width;
  run.base.height = options.height;
  run.base.alpha = options.alpha && format.holdsAlpha;
  run.base.maxTiles = options.maxTiles;
  run.base.allowMissing = options.allowMissing;
  run.threads = stripThreads;
  run.budgetBytes = budget.stripBytes;
  run.progress = &progress;

  // The threads the strips leave deflate their tiles (all of them, for a
  // lone strip). A stage in memory only where it takes no more than a
  // quarter of the budget the strips share.
  OutputSpec spec;
  spec.path = options.out;
  spec.width = options.width;
  spec.height = options.height;
  spec.centres = options.rect;
  spec.alpha = options.alpha;
  spec.memoryStageBytes = budget.bytes / 4;
  StripWriter writer(spec, format, strips, std::max(1, threads / stripThreads));
  RenderRun render(options, format, zoom, strips, survey, writer, err);
  const bool allowEmpty = options.allowEmpty;
  run.prepare = [&writer, allowEmpty](std::size_t index, host::RectangleImage& image) {
    return writer.Prepare(index, image, allowEmpty);
  };
  const int code = host::RunStrips(
      renderer, run, strips,
      [&](std::size_t index, host::RectangleImage& image) { return render.Take(index, image); });
  if (code != kExitOk) return code;
  return render.Finish(out);
}

}  // namespace velkor::render
