// The parameters of one provider tile URL, read back from the URL itself:
// what a host needs to answer for a tile (the synthetic sources, the test
// hosts) without knowing the provider's grid.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velkor::host {

// A tile as the provider's service sees it: the lower-left corner in zone 33
// metres, the edge length in metres, and the layer character of "&s=".
struct TileQuery {
  std::int64_t x1 = 0;    // easting of the west edge, metres
  std::int64_t y1 = 0;    // northing of the south edge, metres
  std::int64_t span = 0;  // "z": tile edge, metres
  char layer = 0;         // '1' sat, '0' map, '2' hybrid
};

// Reads x1, y1, z and s from the query of an http URL. Every parameter must
// appear once, as a plain decimal (a leading '-' allowed for x1 and y1), and
// s must be one of the three layer characters; anything else gives nothing.
// Parameters it does not know (such as "l") are skipped.
std::optional<TileQuery> ParseTileQuery(std::string_view url);

}  // namespace velkor::host
