#include "render/cli/render_job.h"

#include <unistd.h>

#include <gdal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_common/plugin_text.h"
#include "render/cli/exit_codes.h"
#include "render/cli/http_source.h"
#include "render/cli/memory_budget.h"
#include "render/cli/mercator_run.h"
#include "render/cli/render_run.h"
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
  // the same time: through one store, each is fetched and decoded once. The
  // rows of a Web Mercator image each need the tiles of their neighbours: a
  // quarter of the budget keeps them decoded.
  const bool mercator = options.srs == OutputSrs::WebMercator;
  const std::size_t storeBytes = mercator ? budget.bytes / 4 : budget.storeBytes;
  host::TileStore store(*source, storeBytes);
  const host::StoreTileSource sharedSource(store);

  host::RectangleRenderer renderer(plugin, sharedSource);
  if (!renderer.InitLayer(host::Utf16FromAscii(options.layer), kLayerId)) {
    return Fail(err, kExitPlugin, "the plug-in does not serve the layer " + options.layer);
  }
  const host::Surveyor survey = [&](const DataRequestRecord& head) {
    return renderer.SurveyRequest(head);
  };
  if (mercator) {
    return RunWebMercator(options, format, renderer, survey, threads, budget.bytes - storeBytes,
                          report, err);
  }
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
  OutputShape shape;
  shape.path = options.out;
  shape.width = options.width;
  shape.height = options.height;
  shape.centres = options.rect;
  shape.alpha = options.alpha;
  shape.memoryStageBytes = budget.bytes / 4;
  StripWriter writer(shape, format, strips, std::max(1, threads / stripThreads));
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
