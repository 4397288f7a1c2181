// The reference compositor: the shipped one before it learned to share a
// row's work, frozen.
//
// It works backwards from the output, through these coordinate spaces:
//   1. output pixel (row r, column c)
//   2. longitude/latitude in degrees, on an even grid across the request
//   3. UTM metres (inside the transform's GeoToPixel)
//   4. the grid's global pixel plane at the projection zoom
//   5. a tile record of the block and the pixel inside it
// and samples the four source pixels around each position bilinearly.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "grid/truncate.h"
#include "layers/one_zone_layer.h"
#include "reference/literal_compositor.h"

namespace velkor::reference {

namespace {

constexpr std::int32_t kBytesPerPixel = 3;

// The decoded tiles as one block of the pixel plane (space 5). Every address
// is clamped to the block first: the projected south edge of a rectangle
// across the central meridian bends below the enumerated box at coarse zooms,
// and such samples repeat the block's edge instead of reading past it.
class TileBlock {
 public:
  TileBlock(const ImageBuffer* records, const TileKey& origin, std::int64_t tilesPerRow,
            std::int64_t tileRows, std::int32_t tileWidth, std::int32_t tileHeight)
      : records_(records),
        originX_(origin.x),
        originY_(origin.y),
        lastX_(origin.x + tilesPerRow * tileWidth - 1),
        lastY_(origin.y + tileRows * tileHeight - 1),
        tilesPerRow_(tilesPerRow),
        tileWidth_(tileWidth),
        tileHeight_(tileHeight) {}

  // First byte of the source pixel at grid position (x, y), clamped.
  const std::uint8_t* PixelAt(std::int64_t x, std::int64_t y) const {
    const std::int64_t dx = std::clamp(x, originX_, lastX_) - originX_;
    const std::int64_t dy = std::clamp(y, originY_, lastY_) - originY_;
    const ImageBuffer& record = records_[(dy / tileHeight_) * tilesPerRow_ + dx / tileWidth_];
    return record.data +
           ((dy % tileHeight_) * record.width + dx % tileWidth_) * record.bytesPerPixel;
  }

 private:
  const ImageBuffer* records_;
  std::int64_t originX_, originY_, lastX_, lastY_;
  std::int64_t tilesPerRow_;
  std::int64_t tileWidth_, tileHeight_;
};

// A grid coordinate as the integer pixel and the fraction inside it,
// truncating toward zero. A position with no int32 (non-finite, huge) is
// pinned to the far end of the plane with no fraction; the block then
// clamps it to its edge.
void SplitPosition(double p, std::int64_t& index, double& fraction) {
  std::int32_t i = 0;
  if (TruncateToInt32(p, i)) {
    index = i;
    fraction = p - i;
    return;
  }
  index = p > 0 ? std::numeric_limits<std::int32_t>::max()
                : std::numeric_limits<std::int32_t>::min();  // NaN too
  fraction = 0;
}

// One channel of the bilinear kernel; truncated, not rounded: 127.5 gives 127.
// The clamp changes no in-range value; it keeps a sample at an odd position
// from converting an out-of-range double.
std::uint8_t Interpolate(std::uint8_t p00, std::uint8_t p10, std::uint8_t p01, std::uint8_t p11,
                         double fx, double fy) {
  const double value = (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

// The first n records are decoded tiles the block can address.
bool RecordsAreTiles(const ImageBuffer* records, std::size_t n, std::int32_t tileWidth,
                     std::int32_t tileHeight) {
  if (records == nullptr || tileWidth <= 0 || tileHeight <= 0) return false;
  const std::uint64_t tileBytes = std::uint64_t{static_cast<std::uint32_t>(tileWidth)} *
                                  static_cast<std::uint32_t>(tileHeight) * kBytesPerPixel;
  for (std::size_t i = 0; i < n; ++i) {
    const ImageBuffer& r = records[i];
    if (r.size == 0 || r.data == nullptr) return false;
    // Never read height: the host's decoders leave it as they please.
    if (r.width != tileWidth || r.bytesPerPixel != kBytesPerPixel || r.size < tileBytes) {
      return false;
    }
  }
  return true;
}

}  // namespace

int LiteralBuildImage(const CoordTransform* grid, DataRequestRecord* request, ImageBuffer* image) {
  if (grid == nullptr) return VELKOR_FAILED;

  TileList tiles;
  grid->GetTiles(RequestBounds(*request), request->zoom, tiles);
  const std::size_t n = tiles.size();
  if (n == 0) return VELKOR_NO_DATA;
  const std::int64_t imageCount = request->imageCount;
  if (imageCount != static_cast<std::int64_t>(n) &&
      imageCount != 2 * static_cast<std::int64_t>(n)) {
    return VELKOR_NO_DATA;
  }
  const std::int32_t projectionZoom = tiles.front().zoom;

  const std::int32_t tileWidth = grid->GetTileWidth();
  const std::int32_t tileHeight = grid->GetTileHeight();
  if (!RecordsAreTiles(request->images, n, tileWidth, tileHeight)) return kUnusableTileRecord;

  const TileKey origin = tiles.front();
  const auto tilesPerRow = static_cast<std::int64_t>(
      std::count_if(tiles.begin(), tiles.end(), [&](const TileKey& t) { return t.y == origin.y; }));
  const TileBlock block(request->images, origin, tilesPerRow,
                        static_cast<std::int64_t>(n) / tilesPerRow, tileWidth, tileHeight);

  const std::uint32_t width = request->width;
  const std::uint32_t height = request->height;
  const std::uint64_t outputBytes = std::uint64_t{width} * height * kBytesPerPixel;
  if (outputBytes > std::numeric_limits<std::uint32_t>::max()) return VELKOR_NO_DATA;

  // Every byte is written below; no need to clear.
  auto* const pixels = new std::uint8_t[outputBytes];

  // A single column or row has no step: it samples west or north.
  const double columnStep = width > 1 ? (request->east - request->west) / (width - 1) : 0.0;
  const double rowStep = height > 1 ? (request->south - request->north) / (height - 1) : 0.0;

  std::uint8_t* out = pixels;
  for (std::uint32_t r = 0; r < height; ++r) {
    const double rowOffset = r * rowStep;
    for (std::uint32_t c = 0; c < width; ++c) {
      // Space 2: products of counter and step, never running sums.
      const double longitude = c * columnStep + request->west;
      const double latitude = rowOffset + request->north;
      // Space 4.
      const PixelPoint p = grid->GeoToPixel(longitude, latitude, projectionZoom);
      std::int64_t ix = 0, iy = 0;
      double fx = 0, fy = 0;
      SplitPosition(p.x, ix, fx);
      SplitPosition(p.y, iy, fy);
      // Space 5.
      const std::uint8_t* p00 = block.PixelAt(ix, iy);
      const std::uint8_t* p10 = block.PixelAt(ix + 1, iy);
      const std::uint8_t* p01 = block.PixelAt(ix, iy + 1);
      const std::uint8_t* p11 = block.PixelAt(ix + 1, iy + 1);
      for (int ch = 0; ch < kBytesPerPixel; ++ch) {
        *out++ = Interpolate(p00[ch], p10[ch], p01[ch], p11[ch], fx, fy);
      }
    }
  }

  image->data = pixels;
  image->size = static_cast<std::uint32_t>(outputBytes);
  image->width = static_cast<std::int32_t>(width);
  image->height = static_cast<std::int32_t>(height);
  image->bytesPerPixel = kBytesPerPixel;
  return VELKOR_OK;
}

}  // namespace velkor::reference
