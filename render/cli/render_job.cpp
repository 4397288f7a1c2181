#include "render/cli/render_job.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "render/cli/exit_codes.h"
#include "render/outputs/georef_writer.h"
#include "render/session/host_session.h"
#include "render/session/plugin_loader.h"
#include "render/session/zoom_choice.h"
#include "render/sources/http_fetcher.h"
#include "render/sources/progress_line.h"
#include "render/sources/synthetic_tile_service.h"

namespace velkor::render {

namespace {

// The one layer id the tool registers; any id would do.
constexpr std::int32_t kLayerId = 1;

int Fail(std::FILE* err, int code, const std::string& message) {
  std::fprintf(err, "velkor-render: %s\n", message.c_str());
  return code;
}

std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

bool IsDataPlugin(const PluginInfo* info) {
  static constexpr char16_t kType[] = u"DataPlugin";
  if (info == nullptr || info->pluginType == nullptr) return false;
  for (std::size_t i = 0; i < std::size(kType); ++i) {
    if (info->pluginType[i] != kType[i]) return false;
  }
  return true;
}

DataRequestRecord MakeHead(const Options& options, int zoom) {
  DataRequestRecord head{};
  head.zoom = zoom;
  head.layerId = kLayerId;
  head.width = static_cast<std::uint32_t>(options.width);
  head.height = static_cast<std::uint32_t>(options.height);
  head.south = options.rect.south;
  head.west = options.rect.west;
  head.north = options.rect.north;
  head.east = options.rect.east;
  return head;
}

// The plug-in's answer to the batch, as an exit status and a message.
int Judge(const Options& options, int zoom, BatchOutcome& outcome, std::FILE* err,
          DecodedImage& image) {
  switch (outcome.requestResult) {
    case VELKOR_URLS_READY:
      break;
    case VELKOR_NOT_SENT:
      if (!outcome.refusal.empty()) {
        return Fail(
            err, kExitNoTiles,
            "refused: " + outcome.refusal + "; choose a coarser --zoom or a smaller rectangle");
      }
      return Fail(err, kExitPluginFailed, "the plug-in could not hand over the tiles (-1)");
    case VELKOR_NO_DATA:
      if (zoom > kFinestZoom) {
        return Fail(
            err, kExitNoTiles,
            "zoom " + std::to_string(zoom) + " is above 19, the finest the provider serves");
      }
      return Fail(err, kExitNoTiles,
                  "no tile covers the request at zoom " + std::to_string(zoom) +
                      ": the rectangle lies outside the provider's coverage (UTM zone 33 "
                      "eastings -1800 to 1800 km, northings 4000 to 8200 km) or needs more "
                      "than 65536 tiles");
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
    case kStatusDownloadFailed:
    case kStatusBadTile:
    case kStatusHostFault:
      return Fail(err, kExitDownload, outcome.hostError);
    default:
      return Fail(err, kExitPluginFailed,
                  "the plug-in answered the batch with " + std::to_string(outcome.eventResult));
  }

  const ImageBuffer& f = outcome.imageFields;
  const std::size_t expected = std::size_t{3} * options.width * options.height;
  if (!outcome.hasImage || f.width != options.width || f.height != options.height ||
      f.bytesPerPixel != 3 || outcome.pixels.size() != expected) {
    return Fail(err, kExitPluginFailed,
                "the plug-in's image is " + std::to_string(f.width) + " x " +
                    std::to_string(f.height) + " x " + std::to_string(f.bytesPerPixel) +
                    " bytes, not " + std::to_string(options.width) + " x " +
                    std::to_string(options.height) + " x 3");
  }
  image.width = options.width;
  image.height = options.height;
  image.pixels = std::move(outcome.pixels);
  return kExitOk;
}

}  // namespace

int RunRender(const Options& options, std::FILE* out, std::FILE* err) {
  const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
  PluginLibrary plugin;
  std::string error;
  if (!plugin.Load(pluginPath, error)) return Fail(err, kExitPlugin, error);
  if (!IsDataPlugin(plugin.quelPluginInfo())) {
    return Fail(err, kExitPlugin, pluginPath + " is not a data plug-in");
  }

  int zoom = 0;
  if (options.zoom) {
    zoom = *options.zoom;
  } else {
    const ZoomChoice choice = ChooseZoom(options.rect, options.width, options.height);
    zoom = choice.zoom;
    if (!options.quiet) {
      std::fprintf(out, "zoom %d: tiles of %.3g m per pixel for an output of %.3g m per pixel\n",
                   zoom, choice.tileMetresPerPixel, choice.outputMetresPerPixel);
    }
  }

  std::unique_ptr<TileSource> source;
  if (options.source == SourceKind::Http) {
    source = std::make_unique<HttpTileSource>(options.http);
  } else {
    source = std::make_unique<SyntheticTileSource>();
  }
  ProgressLine progress(!options.quiet && isatty(fileno(err)) == 1, err);

  DecodedImage image;
  {
    HostSession session(plugin, *source, progress, options.maxTiles);
    if (!session.InitLayer(Widen(options.layer), kLayerId)) {
      return Fail(err, kExitPlugin, "the plug-in does not serve the layer " + options.layer);
    }
    BatchOutcome outcome = session.Request(MakeHead(options, zoom));
    const int code = Judge(options, zoom, outcome, err, image);
    if (code != kExitOk) return code;
  }

  if (!WriteGeoreferencedPng(options.out, image, options.rect, error)) {
    return Fail(err, kExitOutput, error);
  }
  if (!options.quiet) {
    std::fprintf(out, "wrote %s (%d x %d) with %s and %s\n", options.out.c_str(), image.width,
                 image.height, SiblingPath(options.out, ".pgw").c_str(),
                 SiblingPath(options.out, ".prj").c_str());
  }
  return kExitOk;
}

}  // namespace velkor::render
