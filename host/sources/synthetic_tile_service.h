// A stand-in for the provider's tile service that needs no network: it
// answers a tile URL from the URL's own parameters, the way the provider's
// server would, with an encoded file.
//
// What it serves, by zone 33 metres of the tile's centre:
// - inside kNoDataArea, for every layer: a placeholder file like the
//   provider's, which the plug-in paints white;
// - inside kBlankAerialArea, for "sat" only: tiles of the provider's "no
//   imagery" aerial colour, bytes 0x32, 0x00, 0x00 per pixel;
// - elsewhere: the synthetic imagery, JPEG for sat and hybrid, PNG for map;
//   in its photographic texture if asked (SyntheticTexture::Photo).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/codecs/image.h"
#include "host/sources/synthetic_imagery.h"
#include "host/sources/tile_source.h"

namespace velkor::host {

// A rectangle of zone 33 metres, west and south inclusive.
struct MetreArea {
  std::int64_t west, south, east, north;
};

// About 4.85 to 5.25 degrees east, 51.95 to 52.25 north.
constexpr MetreArea kNoDataArea = {-195000, 5805000, -165000, 5835000};
// About 8.9 to 9.5 degrees east, 54.0 to 54.4 north.
constexpr MetreArea kBlankAerialArea = {100000, 6000000, 140000, 6040000};

constexpr std::uint8_t kBlankAerialPixel[3] = {0x32, 0x00, 0x00};

struct TileResponse {
  int status = 0;           // HTTP status: 200, or 404 for no such tile
  std::string contentType;  // of a 200 answer
  Bytes body;
};

// The answer to one URL. 404 for a URL that names no tile of the grid: bad
// or missing parameters, a span that is no zoom's, a corner off the grid
// lines or outside the coverage area.
TileResponse AnswerTileUrl(std::string_view url, SyntheticTexture texture = SyntheticTexture::Flat);

// The service as the tool's tile source: every URL is answered at once, a
// 404 as a missing tile.
class SyntheticTileSource : public TileSource {
 public:
  // threads: the workers that answer a batch's URLs at most (0: one per
  // core), so that a tool's --threads 1 keeps its run on one core.
  explicit SyntheticTileSource(SyntheticTexture texture = SyntheticTexture::Flat, int threads = 0)
      : texture_(texture), threads_(threads) {}

  bool Fetch(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles,
             std::string& error, FetchProgress* progress,
             const FetchInterest* interest) const override;

 private:
  SyntheticTexture texture_;
  int threads_;
};

}  // namespace velkor::host
