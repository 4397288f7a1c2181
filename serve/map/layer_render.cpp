/*
 * Wraps a render with the server's settings before it and the bookkeeping after it. ServerRequest
 * adjusts a copy of the request, the renderer runs, and SettleLayer tallies the plug-in's codes
 * and completes the alpha. The tallies are shared between threads behind one mutex, while
 * CountTiles asks for a survey and renders nothing.
 */
#include "serve/map/layer_render.h"

#include "plugin/velkor_data.h"
#include "host/session/request_outcome.h"
#include "host/session/request_result.h"
#include "host/session/rectangle_render.h"
#include "host/session/request_head.h"

namespace velkor::serve {

namespace {

// The alpha of an Ok image where it was asked for: the renderer leaves it
// out where all of the image has data.
void FillAlpha(const host::RectangleRequest& request, host::RectangleImage& image) {
  // Alpha the renderer did supply is kept, and a failed or empty result gets none.
  if (!request.alpha || image.result.status != host::RequestStatus::Ok || !image.alpha.empty()) {
    return;
  }
  image.alpha.assign(std::size_t{1} * request.width * request.height, 255);
}

}  // namespace

host::RectangleRequest ServerRequest(host::RectangleRequest request) {
  request.maxTiles = kMaxTilesPerRequest;
  // The server's workers are threads of their own already.
  request.batchOnCaller = true;
  return request;
}

// The request's width and height must be those of the image, since they size the alpha filled in
// here.
void SettleLayer(const host::RectangleRequest& request, host::RectangleImage& image,
                 PluginResultCounts* counts) {
  if (counts != nullptr) {
    counts->Tally("DataRequest", image.outcome.requestResult);
    // An event code counts only if an event arrived; otherwise the tally would include a result
    // nobody gave.
    if (image.outcome.eventSeen) counts->Tally("EventCallback", image.outcome.eventResult);
  }
  FillAlpha(request, image);
}

void PluginResultCounts::Tally(const char* where, std::int32_t code) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A pair not met before starts at zero, so its first tally makes it 1.
  ++counts_[{where, code}];
}

std::map<PluginResultCounts::Key, std::uint64_t> PluginResultCounts::Counts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // The copy is made under the lock, so the caller can read it while other threads go on tallying.
  return counts_;
}

host::RectangleImage RenderLayer(const host::RectangleRenderer& renderer,
                                 const host::RectangleRequest& request,
                                 PluginResultCounts* counts) {
  host::RectangleImage image = renderer.Render(ServerRequest(request));
  SettleLayer(request, image, counts);
  return image;
}

std::optional<std::size_t> CountTiles(const host::RectangleRenderer& renderer,
                                      const host::RectangleRequest& request) {
  const host::Survey survey = renderer.SurveyRequest(host::MakeRequestHead(
      request.layerId, request.zoom, request.centres, request.width, request.height));
  // Naming nothing is kept apart from a count, so a caller cannot mistake it for a cheap request
  // of zero tiles.
  if (!survey.named) return std::nullopt;
  return survey.urls.size();
}

}  // namespace velkor::serve
