// How a large output is cut into horizontal strips, each its own plug-in
// request, so that the requests in flight fit a memory budget.
//
// A strip keeps the whole image's columns (same west, east and width) and
// takes a run of its rows: its first and last latitudes are those of the
// whole image's rows, worked out as the plug-in works out a row's latitude.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "host/session/geo_rect.h"

namespace velkor::host {

struct Strip {
  int firstRow = 0;
  int rows = 0;
  GeoRect centres;        // the rectangle the strip's request names
  std::size_t tiles = 0;  // the plug-in's tiles for it (0: it names none)
  std::size_t bytes = 0;  // its memory while in flight, estimated
};

// The latitude of row `row` of an image of `height` rows whose first row
// lies at north and last at south: the plug-in's own formula.
double RowLatitude(const GeoRect& centres, int height, int row);

// The rectangle of rows firstRow .. firstRow + rows - 1.
GeoRect StripCentres(const GeoRect& whole, int height, int firstRow, int rows);

// Memory of one request in flight: its decoded tiles and raw files, its
// image, the plug-in's image and the alpha.
std::size_t RequestBytes(std::size_t tiles, int width, int rows);

// The tiles the plug-in names for a rectangle of `rows` rows (and the
// whole width); 0 when it names none (outside the coverage, too many).
using StripTileCounter = std::function<std::size_t(const GeoRect& centres, int rows)>;

struct StripBudget {
  std::size_t bytes = std::size_t{1024} << 20;  // all requests in flight together
  int threads = 1;                              // requests at once, at most
};

// One strip when the whole image fits the budget (and the plug-in's 4 GB
// image limit); otherwise strips as tall as lets `threads` of them fit the
// budget at once, but never shorter than a tile row of output (256 rows):
// shorter strips would decode most tiles several times over. Strips of 256
// rows or more take whole rows of the output's 256-row blocks; all strips
// but the last have the same height.
std::vector<Strip> PlanStrips(const GeoRect& whole, int width, int height,
                              const StripBudget& budget, const StripTileCounter& tilesOf);

}  // namespace velkor::host
