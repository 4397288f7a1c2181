#include "render/cli/render_job.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "render/cli/exit_codes.h"
#include "render/cli/no_tiles_report.h"
#include "render/outputs/georef_writer.h"
#include "render/outputs/output_folder.h"
#include "render/session/host_session.h"
#include "render/session/plugin_loader.h"
#include "render/session/request_head.h"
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

// UTF-16 from the plug-in to UTF-8 for the terminal; a lone surrogate
// becomes U+FFFD.
std::string Utf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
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
  for (const auto& f : fields) std::fprintf(out, "  %-12s %s\n", f.name, Utf8(f.value).c_str());
}

NoTilesRequest NoTilesAsked(const Options& options, int zoom, std::optional<std::size_t> tiles) {
  NoTilesRequest r;
  r.layerId = kLayerId;
  r.rect = options.rect;
  r.width = options.width;
  r.height = options.height;
  r.zoom = zoom;
  r.maxTiles = options.maxTiles;
  r.tilesNamed = tiles;
  return r;
}

DataRequestRecord MakeHead(const Options& options, int zoom) {
  return MakeRequestHead(kLayerId, zoom, options.rect, options.width, options.height);
}

// The plug-in's answer to the batch, as an exit status and a message.
int Judge(const Options& options, int zoom, HostSession& session, BatchOutcome& outcome,
          std::FILE* err, DecodedImage& image) {
  switch (outcome.requestResult) {
    case VELKOR_URLS_READY:
      break;
    case VELKOR_NOT_SENT:
      if (outcome.tooManyTiles) {
        return Fail(err, kExitNoTiles,
                    ExplainNoTiles(session, NoTilesAsked(options, zoom, outcome.tileCount)));
      }
      if (!outcome.refusal.empty()) return Fail(err, kExitPluginFailed, outcome.refusal);
      return Fail(err, kExitPluginFailed, "the plug-in could not hand over the tiles (-1)");
    case VELKOR_NO_DATA:
      return Fail(err, kExitNoTiles,
                  ExplainNoTiles(session, NoTilesAsked(options, zoom, std::nullopt)));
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

// Every URL the render would fetch, each once, in the plug-in's order.
int ListUrls(const Options& options, int zoom, HostSession& session, std::FILE* out,
             std::FILE* err) {
  const Survey survey = session.SurveyRequest(MakeHead(options, zoom));
  if (!survey.refusal.empty()) return Fail(err, kExitPluginFailed, survey.refusal);
  if (!survey.named) {
    return Fail(err, kExitNoTiles,
                ExplainNoTiles(session, NoTilesAsked(options, zoom, std::nullopt)));
  }
  if (survey.urls.size() > options.maxTiles) {
    return Fail(err, kExitNoTiles,
                ExplainNoTiles(session, NoTilesAsked(options, zoom, survey.urls.size())));
  }
  std::unordered_set<std::string> seen;
  for (const std::string& url : survey.urls) {
    if (seen.insert(url).second) std::fprintf(out, "%s\n", url.c_str());
  }
  return kExitOk;
}

}  // namespace

int RunRender(const Options& options, std::FILE* out, std::FILE* err) {
  const bool writes = !options.listUrls && !options.version;
  std::string error;
  // Before anything is loaded or downloaded: a run that cannot write its
  // result should not spend minutes on tiles first.
  if (writes && !CheckOutputFolder(options.out, error)) return Fail(err, kExitOutput, error);

  const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
  PluginLibrary plugin;
  if (!LoadPlugin(pluginPath, plugin, error)) return Fail(err, kExitPlugin, error);
  if (!IsDataPlugin(plugin.QuelPluginInfo())) {
    return Fail(err, kExitPlugin, pluginPath + " is not a data plug-in");
  }
  if (options.version) {
    PrintVersion(pluginPath, *plugin.QuelPluginInfo(), out);
    return kExitOk;
  }

  std::unique_ptr<TileSource> source;
  if (options.source == SourceKind::Http) {
    source = std::make_unique<HttpTileSource>(options.http);
  } else {
    source = std::make_unique<SyntheticTileSource>();
  }
  const bool terminal = isatty(fileno(err)) == 1;
  ProgressLine progress(!options.quiet, err,
                        terminal ? ProgressLine::Style::Terminal : ProgressLine::Style::Plain);
  // What the tool says besides the result: on stdout, unless stdout carries
  // the URL list.
  std::FILE* report = options.listUrls ? err : out;

  DecodedImage image;
  BatchOutcome outcome;
  {
    HostSession session(plugin, *source, progress, options.maxTiles, options.allowMissing);
    if (!session.InitLayer(Widen(options.layer), kLayerId)) {
      return Fail(err, kExitPlugin, "the plug-in does not serve the layer " + options.layer);
    }

    int zoom = 0;
    if (options.zoom) {
      zoom = *options.zoom;
    } else {
      const ZoomFit fit =
          ChooseZoomWithin(options.rect, options.width, options.height, options.maxTiles,
                           [&](int z) -> std::optional<std::size_t> {
                             const Survey survey = session.SurveyRequest(MakeHead(options, z));
                             if (!survey.named) return std::nullopt;
                             return survey.urls.size();
                           });
      zoom = fit.choice.zoom;
      std::fprintf(report, "zoom %d: tiles of %.3g m per pixel for an output of %.3g m per pixel",
                   zoom, fit.choice.tileMetresPerPixel, fit.choice.outputMetresPerPixel);
      if (zoom != fit.bestZoom && fit.bestTiles) {
        std::fprintf(report,
                     "; zoom %d suits it better but needs %zu tiles, more than %zu (--max-tiles)",
                     fit.bestZoom, *fit.bestTiles, options.maxTiles);
      } else if (zoom != fit.bestZoom) {
        std::fprintf(report,
                     "; zoom %d suits it better but needs more tiles than the plug-in names",
                     fit.bestZoom);
      }
      std::fputc('\n', report);
    }

    if (options.listUrls) return ListUrls(options, zoom, session, out, err);

    outcome = session.Request(MakeHead(options, zoom));
    const int code = Judge(options, zoom, session, outcome, err, image);
    if (code != kExitOk) return code;
    // Not an error, and so also under --quiet: the image has holes.
    const std::string missing = MissingLine(outcome.fetch);
    if (!missing.empty()) std::fprintf(err, "velkor-render: %s\n", missing.c_str());
  }

  const auto writeStart = std::chrono::steady_clock::now();
  if (!WriteGeoreferencedPng(options.out, image, options.rect, error)) {
    return Fail(err, kExitOutput, error);
  }
  const double writeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
  std::fprintf(out, "wrote %s (%d x %d) with %s and %s\n", options.out.c_str(), image.width,
               image.height, SiblingPath(options.out, ".pgw").c_str(),
               SiblingPath(options.out, ".prj").c_str());
  if (options.verbose) {
    for (const std::string& url : outcome.urls) std::fprintf(err, "fetched %s\n", url.c_str());
    std::fprintf(err, "stages: download %.3f s, decode %.3f s, compose %.3f s, write %.3f s\n",
                 outcome.downloadSeconds, outcome.decodeSeconds, outcome.composeSeconds,
                 writeSeconds);
  }
  return kExitOk;
}

}  // namespace velkor::render
