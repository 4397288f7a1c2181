// Which provider zoom suits an output image when the user names none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "host/session/geo_rect.h"
#include "host/sources/provider_grid.h"

namespace velkor::host {

struct ZoomChoice {
  int zoom = 0;
  double tileMetresPerPixel = 0;    // of the provider's tiles at zoom
  double outputMetresPerPixel = 0;  // of the requested image, in zone 33 grid metres
};

// Ground distance between neighbouring output pixels: pixel 0 samples west or
// north and the last one east or south, so a row of W pixels has W - 1 steps.
// Measured at the rectangle's centre, in zone 33 grid metres (ground metres
// times the projection's scale there), the unit of the provider's tiles.
// The two axes are averaged geometrically. width and height must be >= 2.
double OutputMetresPerPixel(const GeoRect& rect, int width, int height);

// The zoom whose tile metres per pixel lie nearest the output's, by ratio;
// between two equally near zooms the finer one.
ZoomChoice ChooseZoom(const GeoRect& rect, int width, int height);

// How many tiles the plug-in names for the request at a zoom; nullopt when
// it names none (the request leaves the coverage, or needs more tiles than
// the plug-in ever names).
using TileCounter = std::function<std::optional<std::size_t>(int zoom)>;

struct ZoomFit {
  ZoomChoice choice;                     // the zoom taken
  int bestZoom = 0;                      // what ChooseZoom found best
  std::optional<std::size_t> bestTiles;  // tiles at bestZoom
  std::optional<std::size_t> tiles;      // tiles at the zoom taken
  bool fits = false;                     // tiles <= maxTiles
};

// ChooseZoom's zoom, or the finest coarser one whose tiles stay within
// maxTiles when the best needs more. When no zoom fits, the best one with
// fits false: the request then fails with the plug-in's or the cap's own
// reason. rect and size are the output's, whose metres per pixel pick the
// best zoom; tilesAt counts the tiles of the output's largest request at a
// zoom (of its strips, when it goes in strips, the one with the most).
ZoomFit ChooseZoomWithin(const GeoRect& rect, int width, int height, std::size_t maxTiles,
                         const TileCounter& tilesAt);

}  // namespace velkor::host
