#include "host/session/strip_plan.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "host/sources/provider_grid.h"

namespace velkor::host {

namespace {

// A decoded tile and its raw file (some tens of kilobytes, more for maps).
constexpr std::size_t kBytesPerTile = std::size_t{kTileSizePx} * kTileSizePx * 3 + (64 << 10);
// Per output pixel: the RGB copy, the plug-in's own image while it hands it
// over, the alpha, and the plug-in's alpha image.
constexpr std::size_t kBytesPerPixel = 3 + 3 + 1;
constexpr int kPreferredMinRows = 256;
constexpr int kBlockRows = 256;  // the height of a GeoTIFF's blocks
constexpr int kMinRows = 2;
// The plug-in's image size is a 32-bit byte count.
constexpr std::uint64_t kMaxImageBytes = std::numeric_limits<std::uint32_t>::max();

}  // namespace

double RowLatitude(const GeoRect& centres, int height, int row) {
  const double rowStep = height > 1 ? (centres.south - centres.north) / (height - 1) : 0.0;
  return static_cast<double>(row) * rowStep + centres.north;
}

GeoRect StripCentres(const GeoRect& whole, int height, int firstRow, int rows) {
  GeoRect strip = whole;
  strip.north = RowLatitude(whole, height, firstRow);
  strip.south = RowLatitude(whole, height, firstRow + rows - 1);
  return strip;
}

std::size_t RequestBytes(std::size_t tiles, int width, int rows) {
  return tiles * kBytesPerTile +
         static_cast<std::size_t>(width) * static_cast<std::size_t>(rows) * kBytesPerPixel;
}

std::vector<Strip> PlanStrips(const GeoRect& whole, int width, int height,
                              const StripBudget& budget, const StripTileCounter& tilesOf) {
  const int maxRows = static_cast<int>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(height),
                              kMaxImageBytes / (3 * static_cast<std::uint64_t>(width))));
  // A rectangle the plug-in names no tile for counts as too large: it needs
  // more than the grid hands out at once, or lies outside (and then fails,
  // strip by strip, with the plug-in's own answer).
  const auto bytesOf = [&](int rows) {
    const std::size_t tiles = tilesOf(StripCentres(whole, height, 0, rows), rows);
    return tiles == 0 ? std::numeric_limits<std::size_t>::max() : RequestBytes(tiles, width, rows);
  };

  int rows = height;
  if (maxRows < height || bytesOf(height) > budget.bytes) {
    const std::size_t target = budget.bytes / static_cast<std::size_t>(std::max(budget.threads, 1));
    const int floor = std::min({kPreferredMinRows, maxRows, height});
    // The tallest strip that fits the target, by bisection: memory grows with
    // the rows.
    int lo = std::max(std::min(kMinRows, height), 1), hi = std::max(maxRows, lo);
    if (bytesOf(hi) <= target) {
      lo = hi;
    } else {
      while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (bytesOf(mid) <= target ? lo : hi) = mid;
      }
    }
    rows = std::max(lo, floor);
    // Whole rows of the output's 256-pixel blocks, so that each strip
    // completes its blocks and none is written twice.
    if (rows >= kBlockRows) rows -= rows % kBlockRows;
  }

  const int count = (height + rows - 1) / rows;
  std::vector<Strip> strips(static_cast<std::size_t>(count));
  int first = 0;
  for (int i = 0; i < count; ++i) {
    Strip& strip = strips[static_cast<std::size_t>(i)];
    strip.firstRow = first;
    strip.rows = std::min(rows, height - first);
    strip.centres = count == 1 ? whole : StripCentres(whole, height, first, strip.rows);
    strip.tiles = tilesOf(strip.centres, strip.rows);
    strip.bytes = RequestBytes(strip.tiles, width, strip.rows);
    first += strip.rows;
  }
  return strips;
}

}  // namespace velkor::host
