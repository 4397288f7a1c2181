/*
 * Builds the input of a completion without a host. ScreenRequest turns a centre, zoom and pixel
 * size into a bounding box; TileSet asks the grid which tiles that box needs and paints each with
 * TextureAt. Completed then attaches the records to a copy of the request.
 */
#include "support/screen_request.h"

#include <algorithm>
#include <cmath>

#include "grid/tile_span_table.h"
#include "layers/one_zone_layer.h"

namespace velkor::bench {

namespace {

constexpr std::int32_t kTilePx = 256;
// Not one of the provider's placeholder sizes, so no raw file is one.
constexpr std::uint32_t kRawFileBytes = 20000;
constexpr double kMetresPerDegree = 111320.0;
// Output pixels a little smaller than source pixels.
constexpr double kMagnification = 1.1;

}  // namespace

const std::vector<ScreenCase>& ScreenCases() {
  static const std::vector<ScreenCase> cases = {
      {"Prague/z8", 14.4, 50.1, 8, 1920, 1080},     {"Prague/z12", 14.4, 50.1, 12, 1920, 1080},
      {"Prague/z15", 14.4, 50.1, 15, 1920, 1080},   {"Prague/z19", 14.4, 50.1, 19, 1920, 1080},
      {"FarWest5E/z15", 5.0, 52.0, 15, 1920, 1080},
  };
  return cases;
}

DataRequestRecord ScreenRequest(const ScreenCase& screen) {
  const double metres = MetresPerPixel(screen.zoom) / kMagnification;
  // A degree of longitude shrinks with the cosine of the latitude: at 50.1 it is about 71400 m,
  // not 111320.
  const double degreesX =
      metres / (kMetresPerDegree * std::cos(screen.latitude * 0.017453292519943295));
  const double degreesY = metres / kMetresPerDegree;
  DataRequestRecord r{};
  r.zoom = screen.zoom;
  r.width = screen.width;
  r.height = screen.height;
  // The edges are the centres of the outermost pixels: 1920 columns span 1919 steps, 959.5 on each
  // side of the centre.
  r.west = screen.longitude - degreesX * (screen.width - 1) / 2;
  r.east = screen.longitude + degreesX * (screen.width - 1) / 2;
  r.north = screen.latitude + degreesY * (screen.height - 1) / 2;
  r.south = screen.latitude - degreesY * (screen.height - 1) / 2;
  return r;
}

std::uint8_t TextureAt(std::int64_t x, std::int64_t y, int ch) {
  // Gradients with detail at every scale, different per channel.
  const std::uint64_t h = static_cast<std::uint64_t>(x * 73 + y * 151 + ch * 1009);
  // The wave stays within 36 to 156 and the detail adds at most 63, so the sum cannot exceed 219
  // and fits a byte.
  const double wave = 96 + 60 * std::sin(x * 0.031 + ch) * std::cos(y * 0.017 - ch);
  return static_cast<std::uint8_t>(wave + static_cast<double>((h * 2654435761u >> 13) % 64));
}

TileSet::TileSet(const CoordTransform& grid, const DataRequestRecord& request) : request_(request) {
  grid.GetTiles(RequestBounds(request), request.zoom, tiles_);
  if (!tiles_.empty()) {
    tilesPerRow_ = std::count_if(tiles_.begin(), tiles_.end(),
                                 [&](const TileKey& t) { return t.y == tiles_.front().y; });
  }
  for (const TileKey& tile : tiles_) {
    std::vector<std::uint8_t> pixels(std::size_t{kTilePx} * kTilePx * 3);
    std::uint8_t* p = pixels.data();
    for (std::int32_t row = 0; row < kTilePx; ++row) {
      for (std::int32_t column = 0; column < kTilePx; ++column) {
        for (int ch = 0; ch < 3; ++ch) *p++ = TextureAt(tile.x + column, tile.y + row, ch);
      }
    }
    decoded_.push_back(std::move(pixels));
  }
  raw_.assign(kRawFileBytes, 0);
  const std::size_t n = tiles_.size();
  // Decoded tiles fill the first half and raw files the second, in the same order: with 6 tiles,
  // tile 2 has records 2 and 8. The raw records all share one buffer.
  records_.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    records_[i] = ImageBuffer{
        decoded_[i].data(), static_cast<std::uint32_t>(decoded_[i].size()), kTilePx, kTilePx, 3, 0};
    records_[n + i] = ImageBuffer{raw_.data(), kRawFileBytes, 0, 0, 0, 0};
  }
}

// The result points into this object's records, so the TileSet must outlive its use, and writes
// through the pointer change the set itself.
DataRequestRecord TileSet::Completed() const {
  DataRequestRecord r = request_;
  r.images = const_cast<ImageBuffer*>(records_.data());
  r.imageCount = static_cast<std::int32_t>(records_.size());
  return r;
}

}  // namespace velkor::bench
