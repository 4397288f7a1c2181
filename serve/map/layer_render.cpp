#include "serve/map/layer_render.h"

#include "plugin/velkor_data.h"
#include "host/session/request_outcome.h"
#include "host/session/rectangle_render.h"
#include "host/session/request_head.h"

namespace velkor::serve {

namespace {

RectImage Judge(const host::RectangleRequest& request, host::RectangleImage& r) {
  RectImage out;
  const host::BatchOutcome& o = r.outcome;
  out.tileCount = o.tileCount;
  auto fail = [&](RectStatus status, std::string message) {
    out.status = status;
    out.message = std::move(message);
    return out;
  };
  if (o.requestResult == VELKOR_NO_DATA) {
    return fail(RectStatus::NoTiles,
                "no tile covers the rectangle at zoom " + std::to_string(request.zoom));
  }
  if (o.tooManyTiles) return fail(RectStatus::TooManyTiles, o.refusal);
  if (o.requestResult != VELKOR_URLS_READY) {
    return fail(RectStatus::PluginFailed,
                o.refusal.empty()
                    ? "the plug-in refused the request (" + std::to_string(o.requestResult) + ")"
                    : o.refusal);
  }
  if (!o.eventSeen || !o.sameRequestPointer) {
    return fail(RectStatus::PluginFailed, "the plug-in reported no result for the request");
  }
  if (o.eventResult == host::kStatusDownloadFailed || o.eventResult == host::kStatusBadTile ||
      o.eventResult == host::kStatusHostFault) {
    return fail(RectStatus::TilesFailed, o.hostError);
  }
  if (o.eventResult == VELKOR_NO_DATA) return fail(RectStatus::NoImagery, "no imagery here");
  const std::size_t pixels = std::size_t{1} * request.width * request.height;
  if (o.eventResult != VELKOR_OK || !o.hasImage || o.pixels.size() != 3 * pixels) {
    return fail(RectStatus::PluginFailed,
                "the plug-in could not compose the tiles (" + std::to_string(o.eventResult) + ")");
  }
  if (request.alpha && !r.alphaError.empty()) return fail(RectStatus::PluginFailed, r.alphaError);
  out.rgb = std::move(r.outcome.pixels);
  if (request.alpha) {
    // The renderer leaves the alpha out where all of the image has data.
    out.alpha = r.alpha.empty() ? host::Bytes(pixels, 255) : std::move(r.alpha);
  }
  out.status = RectStatus::Ok;
  return out;
}

}  // namespace

host::RectangleRequest ServerRequest(host::RectangleRequest request) {
  request.maxTiles = kMaxTilesPerRequest;
  // The server's workers are threads of their own already.
  request.batchOnCaller = true;
  return request;
}

RectImage JudgeLayer(const host::RectangleRequest& request, host::RectangleImage& image,
                     PluginResultCounts* counts) {
  if (counts != nullptr) {
    counts->Tally("DataRequest", image.outcome.requestResult);
    if (image.outcome.eventSeen) counts->Tally("EventCallback", image.outcome.eventResult);
  }
  return Judge(request, image);
}

void PluginResultCounts::Tally(const char* where, std::int32_t code) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++counts_[{where, code}];
}

std::map<PluginResultCounts::Key, std::uint64_t> PluginResultCounts::Counts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return counts_;
}

RectImage RenderLayer(const host::RectangleRenderer& renderer,
                      const host::RectangleRequest& request, PluginResultCounts* counts) {
  host::RectangleImage image = renderer.Render(ServerRequest(request));
  return JudgeLayer(request, image, counts);
}

std::optional<std::size_t> CountTiles(const host::RectangleRenderer& renderer,
                                      const host::RectangleRequest& request) {
  const host::Survey survey = renderer.SurveyRequest(host::MakeRequestHead(
      request.layerId, request.zoom, request.centres, request.width, request.height));
  if (!survey.named) return std::nullopt;
  return survey.urls.size();
}

}  // namespace velkor::serve
