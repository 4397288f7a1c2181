// GET /wms: the query to an answer, whatever the client sent. Every failure
// is a ServiceExceptionReport in the version the client spoke.
#pragma once

#include <string>
#include <string_view>

#include "host/session/geo_rect.h"
#include "serve/service/answer.h"

namespace velkor::serve {

class MapRenderer;

class WmsService {
 public:
  WmsService(MapRenderer& renderer, const host::GeoRect& coverage, int maxEdgePx);

  // rawQuery: the query as sent, still percent-encoded. serviceUrl: this
  // endpoint as the client reached it, for the capabilities' links.
  Answer Handle(std::string_view rawQuery, const std::string& serviceUrl) const;

 private:
  MapRenderer& renderer_;
  const host::GeoRect coverage_;
  const int maxEdgePx_;
};

}  // namespace velkor::serve
