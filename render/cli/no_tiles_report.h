// Why a request got no tiles, in one line that says what to change: the
// three reasons need different remedies, so each gets its own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/session/geo_rect.h"
#include "host/session/request_outcome.h"

namespace velkor::render {

struct NoTilesRequest {
  std::int32_t layerId = 0;
  host::GeoRect rect;  // pixel centres, as the plug-in got it
  int width = 0, height = 0;
  int zoom = 0;
  std::size_t maxTiles = 0;
  // Tiles the plug-in named when the cap refused them; none when the plug-in
  // itself answered that no tile covers the request.
  std::optional<std::size_t> tilesNamed;
};

// Asks the plug-in more (through survey, downloading nothing) to tell the
// cases apart: zoom above the finest, corners outside the coverage (and
// where the coverage lies near them), or too many tiles (and a --max-tiles
// or a --zoom that would do).
std::string ExplainNoTiles(const host::Surveyor& survey, const NoTilesRequest& request);

}  // namespace velkor::render
