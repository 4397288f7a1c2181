#include "grid/coord_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "grid/truncate.h"

namespace velkor {

namespace {

// How far the enumeration widens the projected box, in pixels. Two before
// the first pixel keeps the bilinear neighbours of samples at the box's edge
// inside the block; the exclusive end adds one beyond the last pixel.
constexpr std::int64_t kMarginPx = 2;

// trunc(value) widened by delta, if that is a pixel index at all.
bool WidenedIndex(double value, std::int64_t delta, std::int32_t& out) {
  std::int32_t truncated = 0;
  if (!TruncateToInt32(value, truncated)) return false;
  const std::int64_t widened = std::int64_t{truncated} + delta;
  if (widened < INT32_MIN || widened > INT32_MAX) return false;
  out = static_cast<std::int32_t>(widened);
  return true;
}

// Number of steps of size step from start while below end.
std::int64_t StepCount(std::int64_t start, std::int64_t end, std::int64_t step) {
  return start < end ? (end - start + step - 1) / step : 0;
}

}  // namespace

void CoordTransform::GetTiles(const GeoBounds& bounds, std::int32_t zoom, TileList& tiles) const {
  if (!NormalizeZoom(zoom, zoom)) return;

  // Only the corners are projected; the box they span, plus the margin,
  // covers the rectangle wherever its edges stay inside that box.
  const PixelPoint corners[] = {
      GeoToPixel(bounds.west, bounds.south, zoom),
      GeoToPixel(bounds.east, bounds.north, zoom),
      GeoToPixel(bounds.west, bounds.north, zoom),
      GeoToPixel(bounds.east, bounds.south, zoom),
  };
  double minX = corners[0].x, maxX = corners[0].x;
  double minY = corners[0].y, maxY = corners[0].y;
  for (const PixelPoint& p : corners) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // min/max would silently drop a NaN corner; refuse the request instead.
  for (const PixelPoint& p : corners) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  }

  std::int32_t y0 = 0, yEnd = 0, x0 = 0, xEnd = 0;
  if (!WidenedIndex(minY, -kMarginPx, y0) || !WidenedIndex(maxY, kMarginPx, yEnd) ||
      !WidenedIndex(minX, -kMarginPx, x0) || !WidenedIndex(maxX, kMarginPx, xEnd)) {
    return;
  }

  const std::int32_t w = GetTileWidth();
  const std::int32_t h = GetTileHeight();
  if (w <= 0 || h <= 0) return;

  // Remainders of truncating division: over the provider's area all indices
  // are positive and this steps back to the containing tile's first pixel.
  x0 = x0 - x0 % w;
  y0 = y0 - y0 % h;

  // Decided before anything is appended. Either count alone can approach
  // 2^32 for a grid of one-pixel tiles, so each is bounded before the product
  // is formed, which then stays at most 2^32.
  const std::int64_t columns = StepCount(x0, xEnd, w);
  const std::int64_t rows = StepCount(y0, yEnd, h);
  if (columns > kMaxTilesPerRequest || rows > kMaxTilesPerRequest ||
      columns * rows > kMaxTilesPerRequest) {
    return;
  }

  tiles.reserve(tiles.size() + static_cast<std::size_t>(columns * rows));
  // 64-bit counters: the last step may pass INT32_MAX before the test ends it.
  for (std::int64_t y = y0; y < yEnd; y += h) {
    for (std::int64_t x = x0; x < xEnd; x += w) {
      tiles.push_back(TileKey{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), zoom});
    }
  }
}

bool CoordTransform::MakeUrls(const TileList& tiles, UrlList& urls) const {
  for (const TileKey& tile : tiles) {
    std::u16string url = GetTileUrl(tile);
    if (url.empty()) {
      urls.clear();
      return false;
    }
    urls.push_back(std::move(url));
  }
  return true;
}

}  // namespace velkor
