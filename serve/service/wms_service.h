// GET /wms: the query to an answer, whatever the client sent. Every failure
// is a ServiceExceptionReport in the version the client spoke.
#pragma once

#include <string>
#include <string_view>

#include "host/session/geo_rect.h"
#include "host/sources/fetch_interest.h"
#include "serve/service/answer.h"

namespace velkor::serve {

class MapRenderer;

class WmsService {
 public:
  WmsService(MapRenderer& renderer, const host::GeoRect& coverage, int maxEdgePx);

  // rawQuery: the query as sent, still percent-encoded. serviceUrl: this
  // endpoint as the client reached it, for the capabilities' links.
  // callerGone: cancelled when the client closes its connection, which ends
  // its map (null: never).
  Answer Handle(std::string_view rawQuery, const std::string& serviceUrl,
                const host::CancelToken* callerGone = nullptr) const;

 private:
  MapRenderer& renderer_;
  const host::GeoRect coverage_;
  const int maxEdgePx_;
};

}  // namespace velkor::serve
