#include "serve/service/wms_service.h"

#include <exception>
#include <new>

#include "serve/map/map_renderer.h"
#include "serve/wms/capabilities.h"
#include "serve/wms/map_request.h"
#include "serve/wms/query_params.h"
#include "serve/wms/service_exception.h"

namespace velkor::serve {

namespace {

Answer Exception(const WmsError& error, WmsVersion version, const char* operation = "") {
  Answer answer;
  answer.operation = operation;
  answer.status = error.httpStatus;
  answer.mediaType = std::string(ExceptionMediaType(version));
  answer.body = ExceptionReport(error, version);
  answer.kind = "exception";
  return answer;
}

}  // namespace

WmsService::WmsService(MapRenderer& renderer, const host::GeoRect& coverage, int maxEdgePx)
    : renderer_(renderer), coverage_(coverage), maxEdgePx_(maxEdgePx) {}

Answer WmsService::Handle(std::string_view rawQuery, const std::string& serviceUrl) const {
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

  MapRequest request;
  if (!ParseMapRequest(params, head.version, maxEdgePx_, request, error)) {
    return Exception(error, head.version, operation);
  }
  MapImage image;
  try {
    if (!renderer_.Render(request, image, error)) return Exception(error, head.version, operation);
  } catch (const std::bad_alloc&) {
    return Exception({WmsErrorCode::None, "out of memory for the image", 503}, head.version,
                     operation);
  } catch (const std::exception& e) {
    return Exception({WmsErrorCode::None, std::string("the map failed: ") + e.what(), 500},
                     head.version, operation);
  }
  Answer answer;
  answer.mediaType = image.mediaType;
  answer.body.assign(image.body.begin(), image.body.end());
  answer.kind = "GetMap";
  answer.operation = answer.kind;
  return answer;
}

}  // namespace velkor::serve
