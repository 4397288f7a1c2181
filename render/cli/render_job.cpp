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
#include "render/cli/no_tiles_report.h"
#include "render/outputs/band_pixels.h"
#include "render/outputs/deflated_tiles.h"
#include "render/outputs/output_folder.h"
#include "render/outputs/output_format.h"
#include "render/outputs/raster_output.h"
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

// The one layer id the tool registers; any id would do.
constexpr std::int32_t kLayerId = 1;

// GDAL's block cache where the tool writes tiles itself: GDAL keeps only
// the file's header and directory.
constexpr std::size_t kSmallGdalCacheBytes = std::size_t{16} << 20;

int Fail(std::FILE* err, int code, const std::string& message) {
  std::fprintf(err, "velkor-render: %s\n", message.c_str());
  return code;
}

void PrintVersion(const std::string& pluginPath, const PluginInfo& info, std::FILE* out) {
  std::fprintf(out, "velkor-render %s\n", VELKOR_RENDER_VERSION);
  std::fprintf(out, "plug-in %s\n", pluginPath.c_str());
  const struct {
    const char* name;
    const char16_t* value;
  } fields[] = {{"type", info.pluginType},        {"short name", info.shortName},
                {"long name", info.longName},     {"company", info.company},
                {"web address", info.webAddress}, {"e-mail", info.email},
                {"copyright", info.copyright}};
  for (const auto& f : fields)
    std::fprintf(out, "  %-12s %s\n", f.name, host::Utf8FromUtf16(f.value).c_str());
}

// One request of the render: the whole image, or one of its strips.
struct Part {
  host::GeoRect rect;
  int width = 0, rows = 0;
};

NoTilesRequest NoTilesAsked(const Options& options, const Part& part, int zoom,
                            std::optional<std::size_t> tiles) {
  NoTilesRequest r;
  r.layerId = kLayerId;
  r.rect = part.rect;
  r.width = part.width;
  r.height = part.rows;
  r.zoom = zoom;
  r.maxTiles = options.maxTiles;
  r.tilesNamed = tiles;
  return r;
}

// The plug-in's answer to one request, as an exit status and a message.
// rgbBytes: the size of the plug-in's image as it came back.
int Judge(const Options& options, const Part& part, int zoom, const host::Surveyor& survey,
          host::BatchOutcome& outcome, std::size_t rgbBytes, std::FILE* err) {
  switch (outcome.requestResult) {
    case VELKOR_URLS_READY:
      break;
    case VELKOR_NOT_SENT:
      if (outcome.tooManyTiles) {
        return Fail(err, kExitNoTiles,
                    ExplainNoTiles(survey, NoTilesAsked(options, part, zoom, outcome.tileCount)));
      }
      if (!outcome.refusal.empty()) return Fail(err, kExitPluginFailed, outcome.refusal);
      return Fail(err, kExitPluginFailed, "the plug-in could not hand over the tiles (-1)");
    case VELKOR_NO_DATA:
      return Fail(err, kExitNoTiles,
                  ExplainNoTiles(survey, NoTilesAsked(options, part, zoom, std::nullopt)));
    case VELKOR_FAILED:
      return Fail(err, kExitPluginFailed, "the plug-in has no layer under the id it was given");
    default:
      return Fail(err, kExitPluginFailed,
                  "the plug-in answered the request with " + std::to_string(outcome.requestResult));
  }

  if (!outcome.eventSeen) return Fail(err, kExitPluginFailed, "the plug-in reported no result");
  if (!outcome.sameRequestPointer) {
    return Fail(err, kExitPluginFailed, "the plug-in reported on a request it was not given");
  }
  switch (outcome.eventResult) {
    case VELKOR_OK:
      break;
    case VELKOR_NO_DATA:
      if (outcome.hasImage) {
        return Fail(err, kExitNoImagery,
                    "empty aerial result: every pixel is the provider's blank colour");
      }
      return Fail(err, kExitNoImagery,
                  "no imagery: every tile is one of the provider's placeholder files");
    case VELKOR_FAILED:
      return Fail(err, kExitPluginFailed, "the plug-in could not compose the tiles (-3)");
    case host::kStatusDownloadFailed:
    case host::kStatusBadTile:
    case host::kStatusHostFault:
      return Fail(err, kExitDownload, outcome.hostError);
    default:
      return Fail(err, kExitPluginFailed,
                  "the plug-in answered the batch with " + std::to_string(outcome.eventResult));
  }

  const ImageBuffer& f = outcome.imageFields;
  const std::size_t expected = std::size_t{3} * part.width * part.rows;
  if (!outcome.hasImage || f.width != part.width || f.height != part.rows || f.bytesPerPixel != 3 ||
      rgbBytes != expected) {
    return Fail(err, kExitPluginFailed,
                "the plug-in's image is " + std::to_string(f.width) + " x " +
                    std::to_string(f.height) + " x " + std::to_string(f.bytesPerPixel) +
                    " bytes, not " + std::to_string(part.width) + " x " +
                    std::to_string(part.rows) + " x 3");
  }
  return kExitOk;
}

Part PartOf(const Options& options, const host::Strip& strip) {
  return Part{strip.centres, options.width, strip.rows};
}

// Every URL the render would fetch, each once, in the plug-in's order, strip
// after strip.
int ListUrls(const Options& options, int zoom, const std::vector<host::Strip>& strips,
             const host::Surveyor& survey, std::FILE* out, std::FILE* err) {
  std::vector<std::string> urls;
  for (const host::Strip& strip : strips) {
    const Part part = PartOf(options, strip);
    const host::Survey answer =
        survey(host::MakeRequestHead(kLayerId, zoom, part.rect, part.width, part.rows));
    if (!answer.refusal.empty()) return Fail(err, kExitPluginFailed, answer.refusal);
    if (!answer.named) {
      return Fail(err, kExitNoTiles,
                  ExplainNoTiles(survey, NoTilesAsked(options, part, zoom, std::nullopt)));
    }
    if (answer.urls.size() > options.maxTiles) {
      return Fail(err, kExitNoTiles,
                  ExplainNoTiles(survey, NoTilesAsked(options, part, zoom, answer.urls.size())));
    }
    urls.insert(urls.end(), answer.urls.begin(), answer.urls.end());
  }
  std::unordered_set<std::string> seen;
  for (const std::string& url : urls) {
    if (seen.insert(url).second) std::fprintf(out, "%s\n", url.c_str());
  }
  return kExitOk;
}

// Writes the strips into the output as they come, in row order.
class StripWriter {
 public:
  StripWriter(const Options& options, const OutputFormat& format, int zoom,
              const std::vector<host::Strip>& strips, const host::Surveyor& survey,
              int deflateThreads, std::FILE* err)
      : options_(options),
        format_(format),
        zoom_(zoom),
        strips_(strips),
        survey_(survey),
        err_(err),
        prepared_(strips.size()),
        deflateThreads_(deflateThreads) {}

  // On the strip's own thread: fills a strip wholly in a no-data area, lays
  // out the pixels for the output's bands and, for a GeoTIFF of the tool's
  // own layout, deflates its tiles, so that the one writing thread only
  // hands them on. Touches nothing but this strip's slot. Returns the bytes
  // the strip holds until it is written.
  std::size_t Prepare(std::size_t index, host::RectangleImage& image) {
    const Clock::time_point start = Clock::now();
    PrepareStrip(index, image);
    PreparedStrip& prepared = prepared_[index];
    prepared.seconds = SecondsSince(start);
    std::size_t bytes = image.outcome.pixels.size() + image.alpha.size() + prepared.rgba.size();
    for (const host::Bytes& tile : prepared.tiles.tiles) bytes += tile.size();
    return bytes;
  }

  int Take(std::size_t index, host::RectangleImage& image) {
    const host::Strip& strip = strips_[index];
    host::BatchOutcome& outcome = image.outcome;
    if (IsEmptyStrip(outcome)) {
      ++emptyStrips_;
    } else {
      // Only a whole RGB image was laid out (and given up).
      const std::size_t rgbBytes = prepared_[index].bands == 0
                                       ? outcome.pixels.size()
                                       : 3 * static_cast<std::size_t>(options_.width) * strip.rows;
      const int code =
          Judge(options_, PartOf(options_, strip), zoom_, survey_, outcome, rgbBytes, err_);
      if (code != kExitOk) return code;
      if (!image.alphaError.empty()) return Fail(err_, kExitPluginFailed, image.alphaError);
    }
    Add(outcome.fetch);
    downloadSeconds_ += outcome.downloadSeconds;
    decodeSeconds_ += outcome.decodeSeconds;
    composeSeconds_ += outcome.composeSeconds + image.alphaSeconds;
    encodeSeconds_ += prepared_[index].seconds;
    if (options_.verbose) {
      for (const std::string& url : outcome.urls) urls_.push_back(url);
    }
    const Clock::time_point start = Clock::now();
    const int code = Write(index, strip, image);
    writeSeconds_ += SecondsSince(start);
    return code;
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

  void PrepareStrip(std::size_t index, host::RectangleImage& image) {
    host::BatchOutcome& outcome = image.outcome;
    const host::Strip& strip = strips_[index];
    const std::size_t pixels = static_cast<std::size_t>(options_.width) * strip.rows;
    // A strip wholly in a no-data area is no failure of the whole render:
    // it is written white and clear (or, blank imagery, as it came).
    if (IsEmptyStrip(outcome) && (!outcome.hasImage || outcome.pixels.size() != 3 * pixels)) {
      outcome.pixels.assign(3 * pixels, 0xFF);
      image.alpha.assign(pixels, 0);
    }
    if (outcome.pixels.size() != 3 * pixels) return;
    PreparedStrip& prepared = prepared_[index];
    if (WantsAlphaBand(image)) {
      prepared.rgba = WithAlpha(outcome.pixels, image.alpha);
      prepared.bands = 4;
      // Its memory was counted once: the RGBA copy takes the place of both.
      outcome.pixels = host::Bytes();
      image.alpha = host::Bytes();
    }
    if (!format_.TakesTiles() || strip.firstRow % kTileBlockEdgePx != 0) return;
    const host::Bytes& laidOut = prepared.bands == 4 ? prepared.rgba : outcome.pixels;
    const int bands = prepared.bands == 4 ? 4 : 3;
    prepared.tiles = DeflateTiles(laidOut.data(), options_.width, strip.firstRow, strip.rows, bands,
                                  format_.tileDeflateLevel, deflateThreads_);
    prepared.bands = bands;
    prepared.rgba = host::Bytes();
    outcome.pixels = host::Bytes();
  }

  static double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  bool IsEmptyStrip(const host::BatchOutcome& outcome) const {
    return strips_.size() > 1 && outcome.requestResult == VELKOR_URLS_READY && outcome.eventSeen &&
           outcome.sameRequestPointer && outcome.eventResult == VELKOR_NO_DATA;
  }

  // One request: an alpha band only where the image lacks data. Strips: the
  // bands are fixed before the later strips are known.
  bool WantsAlphaBand(const host::RectangleImage& image) const {
    return options_.alpha && format_.holdsAlpha && (strips_.size() > 1 || !image.alpha.empty());
  }

  int Write(std::size_t index, const host::Strip& strip, host::RectangleImage& image) {
    noDataTiles_ += image.missingTiles + image.placeholderTiles;
    std::string error;
    PreparedStrip& prepared = prepared_[index];
    if (!output_) {
      // A stage in memory only where it takes no more than a quarter of the
      // budget the strips share.
      output_ = RasterOutput::Create(options_.out, format_, options_.width, options_.height,
                                     prepared.bands == 4 || WantsAlphaBand(image), options_.rect,
                                     (options_.maxMemoryMb << 20) / 4, error);
      if (!output_) return Fail(err_, kExitOutput, error);
    }
    bool written = false;
    if (output_->takesTiles()) {
      // Prepare deflates every strip of such an output; one that slipped
      // past it has nothing the file could take.
      if (prepared.tiles.tiles.empty() || prepared.bands != output_->bands()) {
        return Fail(err_, kExitPluginFailed, "a strip's pixels do not match the output's bands");
      }
      written = output_->WriteTiles(prepared.tiles, error);
    } else {
      const host::Bytes& pixels = prepared.bands == 4 ? prepared.rgba : image.outcome.pixels;
      // Prepare lays out every strip that a 4-band output takes; a strip that
      // slipped past it must not make GDAL read beyond its pixels.
      if (!prepared.tiles.tiles.empty() ||
          pixels.size() !=
              static_cast<std::size_t>(output_->bands()) * options_.width * strip.rows) {
        return Fail(err_, kExitPluginFailed, "a strip's pixels do not match the output's bands");
      }
      written = output_->WriteRows(strip.firstRow, strip.rows, pixels.data(), error);
    }
    prepared = PreparedStrip();
    if (!written) return Fail(err_, kExitOutput, error);
    rowsWritten_ += strip.rows;
    ReportProgress();
    return kExitOk;
  }

  int Close(std::FILE* out) {
    if (!strips_.empty() && emptyStrips_ == strips_.size()) {
      return Fail(err_, kExitNoImagery,
                  "no imagery: every strip lies in the provider's no-data area");
    }
    std::string error;
    if (!output_ || !output_->Finish(error)) return Fail(err_, kExitOutput, error);
    // Not an error, and so also under --quiet: the image has holes.
    const std::string missing = host::MissingLine(fetch_);
    if (!missing.empty()) std::fprintf(err_, "velkor-render: %s\n", missing.c_str());
    if (noDataTiles_ > 0 && options_.alpha && !format_.holdsAlpha) {
      std::fprintf(err_,
                   "velkor-render: %s holds no alpha: the %zu tiles without data come out white "
                   "(write .tif or .png to keep them transparent)\n",
                   format_.driver.c_str(), noDataTiles_);
    }
    std::fprintf(out, "wrote %s (%d x %d, %s, %s)%s%s\n", options_.out.c_str(), options_.width,
                 options_.height, output_->bands() == 4 ? "RGB and alpha" : "RGB",
                 format_.driver.c_str(), output_->worldFile().empty() ? "" : " with ",
                 output_->worldFile().c_str());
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
  std::FILE* const err_;
  std::unique_ptr<RasterOutput> output_;
  // What a strip's own thread made of its pixels; each slot is written by
  // the strip's thread before the strip is handed on, and read by the
  // writer after.
  struct PreparedStrip {
    int bands = 0;  // of rgba or tiles; 0: the strip goes as the plug-in's RGB
    host::Bytes rgba;
    DeflatedTiles tiles;  // when the output takes tiles: the pixels, deflated
    double seconds = 0;   // the preparing took
  };
  std::vector<PreparedStrip> prepared_;
  const int deflateThreads_;  // a strip's, for its tiles
  std::size_t emptyStrips_ = 0;
  std::size_t noDataTiles_ = 0;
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
  std::unique_ptr<host::TileSource> source;
  if (options.source == SourceKind::Http) {
    source = MakeHttpSource(options, err, terminal);
  } else {
    source = std::make_unique<host::SyntheticTileSource>(
        options.source == SourceKind::SyntheticPhoto ? host::SyntheticTexture::Photo
                                                     : host::SyntheticTexture::Flat);
  }
  // What the tool says besides the result: on stdout, unless stdout carries
  // the URL list.
  std::FILE* report = options.listUrls ? err : out;

  const int threads = options.threads > 0
                          ? options.threads
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // GDAL's block cache holds a row of whole output blocks, out of the budget.
  // An output that takes deflated tiles has no use for it: the same room
  // keeps decoded tiles instead.
  const std::size_t budget = options.maxMemoryMb << 20;
  const std::size_t cache = RasterOutput::CacheBytesFor(options.width);
  const std::size_t renderBudget = budget > 2 * cache ? budget - cache : budget / 2;
  if (writes) {
    GDALSetCacheMax64(static_cast<GIntBig>(format.TakesTiles() ? kSmallGdalCacheBytes : cache));
  }
  // Strips side by side need the tiles along their shared edges at about
  // the same time: through one store, each is fetched and decoded once. The
  // store has the room of a row of output blocks: an output of deflated
  // tiles gives it the block cache's, one whose blocks GDAL caches takes it
  // from the strips' budget.
  const std::size_t storeBytes = budget - renderBudget;
  const std::size_t stripBudget =
      format.TakesTiles() ? renderBudget : renderBudget - std::min(storeBytes, renderBudget / 2);
  host::TileStore store(*source, storeBytes);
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
        options.rect, options.width, options.height, {stripBudget, threads},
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

  // No more strip threads than strips the budget lets render at once: each
  // thread's heap keeps what its strips freed, so threads beyond those would
  // only hold memory that the budget does not see.
  std::size_t largest = 1;
  for (const host::Strip& strip : strips) largest = std::max(largest, strip.bytes);
  const int stripThreads = static_cast<int>(std::clamp<std::size_t>(
      stripBudget / largest, 1, std::min<std::size_t>(threads, strips.size())));
  if (strips.size() > 1) {
    std::fprintf(report, "%zu strips of %d rows, up to %d at once within %zu MB\n", strips.size(),
                 strips.front().rows, stripThreads, options.maxMemoryMb);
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
  run.budgetBytes = stripBudget;
  run.progress = &progress;

  // The threads the strips leave deflate their tiles (all of them, for a
  // lone strip).
  StripWriter writer(options, format, zoom, strips, survey, std::max(1, threads / stripThreads),
                     err);
  run.prepare = [&writer](std::size_t index, host::RectangleImage& image) {
    return writer.Prepare(index, image);
  };
  const int code = host::RunStrips(
      renderer, run, strips,
      [&](std::size_t index, host::RectangleImage& image) { return writer.Take(index, image); });
  if (code != kExitOk) return code;
  return writer.Finish(out);
}

}  // namespace velkor::render
