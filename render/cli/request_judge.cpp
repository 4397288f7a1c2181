/*
 * Turns the plug-in's answer to one request into an exit status, printing one line for the first
 * thing found wrong. The checks follow the order of the exchange: whether the request was
 * accepted, whether a result was reported for that same request, what that result was, and last
 * whether the image has the expected shape. Each step relies on the ones before it, so kExitOk is
 * reached only when all of them hold.
 */
#include "render/cli/request_judge.h"

#include <optional>

#include "render/cli/exit_codes.h"
#include "render/cli/no_tiles_report.h"

namespace velkor::render {

// An empty tiles means the plug-in named none; a number is the count that was too many.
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

int Judge(const Options& options, const Part& part, int zoom, const host::Surveyor& survey,
          host::BatchOutcome& outcome, std::size_t rgbBytes, std::FILE* err) {
  switch (outcome.requestResult) {
    case VELKOR_URLS_READY:
      break;
    case VELKOR_NOT_SENT:
      // Too many tiles is asked about first, since it has its own exit status and explanation;
      // other requests not sent count as plug-in failures.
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

  // The event's result means nothing until an event has come and belongs to this request, so both
  // are checked before the switch below.
  if (!outcome.eventSeen) return Fail(err, kExitPluginFailed, "the plug-in reported no result");
  if (!outcome.sameRequestPointer) {
    return Fail(err, kExitPluginFailed, "the plug-in reported on a request it was not given");
  }
  switch (outcome.eventResult) {
    case VELKOR_OK:
      break;
    case VELKOR_NO_DATA:
      // The same code covers two cases, told apart by the image: with one, the pixels are all
      // blank; without one, there were only placeholder tiles.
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
  // Starting from a size_t keeps the product out of int arithmetic: 40000 x 30000 x 3 is 3.6
  // thousand million, beyond a 32-bit int.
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

int Fail(std::FILE* err, int code, const std::string& message) {
  std::fprintf(err, "velkor-render: %s\n", message.c_str());
  return code;
}

}  // namespace velkor::render
