// The compositor: OneZoneLayer::BuildImage.
//
// It works backwards from the output, through these coordinate spaces:
//   1. output pixel (row r, column c)
//   2. longitude/latitude in degrees, on an even grid across the request
//   3. UTM metres (inside the transform)
//   4. the grid's global pixel plane at the projection zoom
//   5. a tile record of the block and the pixel inside it
// and samples the four source pixels around each position bilinearly.
//
// Every output pixel gets its own exact projection; what a whole row or the
// whole request shares is worked out once. The transform projects the grid
// of points row by row (CoordTransform::GeoToPixelRows, equal bit for bit to
// one GeoToPixel per pixel) and the sampler turns each row into output bytes.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "layers/bilinear_row_sampler.h"
#include "layers/one_zone_layer.h"
#include "layers/tile_block.h"

namespace velkor {

namespace {

constexpr std::int32_t kBytesPerPixel = TileBlock::kBytesPerPixel;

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

int OneZoneLayer::BuildImage(DataRequestRecord* request, ImageBuffer* image) const {
  const CoordTransform* grid = GetTransform();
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
  // tilesPerRow is at least 1: the first tile counts itself.
  const std::int64_t tileRows =
      static_cast<std::int64_t>(n) / tilesPerRow;  // NOLINT(clang-analyzer-core.DivideZero)
  const TileBlock block(request->images, origin, tilesPerRow, tileRows, tileWidth, tileHeight);

  const std::uint32_t width = request->width;
  const std::uint32_t height = request->height;
  const std::uint64_t outputBytes = std::uint64_t{width} * height * kBytesPerPixel;
  if (outputBytes > std::numeric_limits<std::uint32_t>::max()) return VELKOR_NO_DATA;

  // Every byte is written below; no need to clear.
  std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[outputBytes]);

  if (width > 0 && height > 0) {
    // A single column or row has no step: it samples west or north.
    const double columnStep = width > 1 ? (request->east - request->west) / (width - 1) : 0.0;
    const double rowStep = height > 1 ? (request->south - request->north) / (height - 1) : 0.0;

    // Space 2: products of counter and step, never running sums.
    std::vector<double> longitudes(width), latitudes(height);
    for (std::uint32_t c = 0; c < width; ++c) longitudes[c] = c * columnStep + request->west;
    for (std::uint32_t r = 0; r < height; ++r) latitudes[r] = r * rowStep + request->north;

    // Spaces 3 and 4 in the transform, 5 in the sampler.
    BilinearRowSampler sampler(block, pixels.get(), width);
    grid->GeoToPixelRows(longitudes.data(), width, latitudes.data(), height, projectionZoom,
                         sampler);
  }

  image->data = pixels.release();
  image->size = static_cast<std::uint32_t>(outputBytes);
  image->width = static_cast<std::int32_t>(width);
  image->height = static_cast<std::int32_t>(height);
  image->bytesPerPixel = kBytesPerPixel;
  return VELKOR_OK;
}

}  // namespace velkor
