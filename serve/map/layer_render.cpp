#include "serve/map/layer_render.h"

#include "plugin/velkor_data.h"
#include "host/session/request_outcome.h"
#include "host/session/request_result.h"
#include "host/session/rectangle_render.h"
#include "host/session/request_head.h"

namespace velkor::serve {

namespace {

// The host library's result of the request, as the server's statuses: a
// failure of the host's own part is as much a failed fetch to a WMS client.
RectStatus StatusOf(host::RequestStatus status) {
  switch (status) {
    case host::RequestStatus::Ok:
      return RectStatus::Ok;
    case host::RequestStatus::NoTiles:
      return RectStatus::NoTiles;
    case host::RequestStatus::TooManyTiles:
      return RectStatus::TooManyTiles;
    case host::RequestStatus::NoImagery:
      return RectStatus::NoImagery;
    case host::RequestStatus::TilesFailed:
    case host::RequestStatus::HostFailed:
      return RectStatus::TilesFailed;
    case host::RequestStatus::PluginFailed:
      break;
  }
  return RectStatus::PluginFailed;
}

RectImage FromResult(const host::RectangleRequest& request, host::RectangleImage& r) {
  RectImage out;
  out.tileCount = r.result.tileCount;
  out.status = StatusOf(r.result.status);
  if (out.status != RectStatus::Ok) {
    out.message = r.result.message;
    return out;
  }
  out.rgb = std::move(r.outcome.pixels);
  if (request.alpha) {
    // The renderer leaves the alpha out where all of the image has data.
    const std::size_t pixels = std::size_t{1} * request.width * request.height;
    out.alpha = r.alpha.empty() ? host::Bytes(pixels, 255) : std::move(r.alpha);
  }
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
  return FromResult(request, image);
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
