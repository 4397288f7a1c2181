/*
 * Answers a WMS query in steps: split the query, read the head for version and operation, then
 * either write the capabilities or parse and render a map. The order matters, since each step
 * settles how the next one's failure is reported: the version picks the XML report, and the
 * exception canvas decides whether a failed GetMap is sent as XML or as an image. Handle is const
 * and keeps what it learns about a request in locals.
 */
#include "serve/service/wms_service.h"

#include <exception>
#include <new>

#include "serve/map/exception_image.h"
#include "serve/map/map_renderer.h"
#include "serve/wms/capabilities.h"
#include "serve/wms/map_request.h"
#include "serve/wms/query_params.h"
#include "serve/wms/service_exception.h"

namespace velkor::serve {

namespace {

void AddRetryHeaders(const WmsError& error, Answer& answer) {
  if (error.retryAfterSeconds > 0) {
    answer.headers.emplace_back("Retry-After", std::to_string(error.retryAfterSeconds));
  }
  if (error.closeConnection) answer.headers.emplace_back("Connection", "close");
}

// operation stays empty for failures before the head is read, when it is not yet known what was
// asked for.
Answer Exception(const WmsError& error, WmsVersion version, const char* operation = "") {
  Answer answer;
  answer.operation = operation;
  answer.status = error.httpStatus;
  answer.mediaType = std::string(ExceptionMediaType(version));
  answer.body = ExceptionReport(error, version);
  answer.kind = "exception";
  AddRetryHeaders(error, answer);
  return answer;
}

// A GetMap's failure as the image it asked for: 200, as map clients show
// only images that come with it, but never kept by a cache (the front sends
// no-store for every exception).
Answer ImageException(const WmsError& error, const ExceptionCanvas& canvas) {
  const host::Bytes image = ExceptionImage(canvas, error.message);
  Answer answer;
  answer.operation = "GetMap";
  // An empty result means that the error image could not be made either; 500 then keeps an empty
  // body from passing as a map.
  answer.status = image.empty() ? 500 : 200;
  answer.mediaType = canvas.format == ImageFormat::Png ? "image/png" : "image/jpeg";
  answer.body.assign(image.begin(), image.end());
  answer.kind = "exception";
  AddRetryHeaders(error, answer);
  return answer;
}

}  // namespace

WmsService::WmsService(MapRenderer& renderer, const host::GeoRect& coverage, int maxEdgePx)
    : renderer_(renderer), coverage_(coverage), maxEdgePx_(maxEdgePx) {}

Answer WmsService::Handle(std::string_view rawQuery, const std::string& serviceUrl,
                          const host::CancelToken* callerGone) const {
  QueryParams params;
  WmsError error;
  WmsRequestHead head;
  if (!QueryParams::Parse(rawQuery, params, error.message)) {
    error.code = WmsErrorCode::InvalidParameterValue;
    return Exception(error, head.version);
  }
  if (!ParseRequestHead(params, head, error)) return Exception(error, head.version);
  const char* operation = head.operation == WmsOperation::GetMap ? "GetMap" : "GetCapabilities";

  if (head.operation == WmsOperation::GetCapabilities) {
    Answer answer;
    answer.mediaType = CapabilitiesMediaType(head.version);
    answer.body = CapabilitiesDocument({serviceUrl, coverage_, maxEdgePx_}, head.version);
    answer.kind = "GetCapabilities";
    answer.operation = answer.kind;
    return answer;
  }

  ExceptionCanvas canvas;
  // Read before the map's own parameters, so that a request ParseMapRequest refuses can still be
  // answered with an image.
  const bool inImage = ParseExceptionCanvas(params, maxEdgePx_, canvas);
  const auto fail = [&](const WmsError& e) {
    return inImage ? ImageException(e, canvas) : Exception(e, head.version, operation);
  };
  MapRequest request;
  if (!ParseMapRequest(params, head.version, maxEdgePx_, request, error)) return fail(error);
  MapImage image;
  // std::bad_alloc is caught ahead of its base class to get its own status. The 503 and 500 below
  // reach the client only in an XML report; an image that could be drawn goes out as 200.
  try {
    if (!renderer_.Render(request, callerGone, image, error)) return fail(error);
  } catch (const std::bad_alloc&) {
    return fail({WmsErrorCode::None, "out of memory for the image", 503, 1});
  } catch (const std::exception& e) {
    return fail({WmsErrorCode::None, std::string("the map failed: ") + e.what(), 500});
  }
  Answer answer;
  answer.mediaType = image.mediaType;
  answer.body.assign(image.body.begin(), image.body.end());
  answer.kind = "GetMap";
  answer.operation = answer.kind;
  return answer;
}

}  // namespace velkor::serve
