// Web Mercator (EPSG:3857) images through the plug-in, each pixel sampled
// once. The plug-in samples an even grid of longitude and latitude; a Web
// Mercator image has evenly spaced longitudes in its columns but rows whose
// latitudes are not evenly spaced. So each row is one plug-in request of
// one row at that row's centre latitude, with the image's column centres as
// its columns: the pixel is then the plug-in's own bilinear sample at its
// centre, as exact as an image in longitude and latitude. The rows take
// their tiles through the caller's tile source (a TileStore shares them),
// and each asks for only the tiles its row touches.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "host/session/geo_rect.h"
#include "host/session/pixel_window.h"
#include "host/session/rectangle_render.h"
#include "host/session/zoom_choice.h"

namespace velkor::host {

// The sphere of EPSG:3857 and the edge of its square world.
constexpr double kWebMercatorRadiusM = 6378137.0;
constexpr double kWebMercatorHalfWorldM = 20037508.342789244;  // pi times the radius
// The latitude of the square's north edge, atan(sinh(pi)), to the digits
// that make a client's raster exactly a power of two wide.
constexpr double kWebMercatorMaxLatitude = 85.0511287798066;

double MercatorXToLongitude(double x);
double MercatorYToLatitude(double y);
double LongitudeToMercatorX(double longitude);
double LatitudeToMercatorY(double latitude);

// An image on the Web Mercator plane: its outer edges in metres and its size.
struct MercatorGrid {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  int width = 0, height = 0;

  // The longitude of column c's centre and the latitude of row r's centre,
  // rows from the top.
  double ColumnLongitude(int c) const;
  double RowLatitude(int r) const;
};

// A rectangle of two by two pixels at the image's centre with the image's
// own spacing there, for the zoom choice (OutputMetresPerPixel, ChooseZoom):
// the zoom of the longitude/latitude path for the image's scale at its
// centre.
GeoRect CentreScaleRect(const MercatorGrid& grid);

// The columns and rows of the grid whose centres lie inside box (edges
// included); empty when none.
PixelWindow MercatorPixelsInside(const MercatorGrid& grid, const GeoRect& box);

// The plug-in request that defines row `row` of the window: one row at that
// row's centre latitude, its first and last columns at the window's first
// and last column centres. base gives the layer, zoom and the rest.
RectangleRequest MercatorRowRequest(const MercatorGrid& grid, const PixelWindow& window, int row,
                                    RectangleRequest base);

// The zoom for the window: ChooseZoomWithin on the image's scale at its
// centre, coarser while a row needs more than maxTiles; the tiles are
// counted by surveys of the window's first and last rows (the one nearer
// the equator spans the most metres). base gives the layer.
ZoomFit ChooseMercatorZoom(const RectangleRenderer& renderer, const MercatorGrid& grid,
                           const PixelWindow& window, const RectangleRequest& base,
                           std::size_t maxTiles);

// Runs job(0) .. job(count - 1), side by side where it can, and returns
// once all have run; what a job threw is thrown here, after all are done.
using SideBySide =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

// Renders each row of the window as its own request, the rows cut into
// `bands` runs of neighbouring rows (so neighbours share their tiles while
// they are warm) that run side by side. The result holds each row's image in
// row order. The renderer's calls are thread-safe, so any number of bands
// may run at once.
std::vector<RectangleImage> RenderMercatorRows(const RectangleRenderer& renderer,
                                               const MercatorGrid& grid, const PixelWindow& window,
                                               const RectangleRequest& base, std::size_t bands,
                                               const SideBySide& run);

// Runs the jobs on up to `threads` threads of its own (the calling thread
// among them).
SideBySide ThreadsSideBySide(int threads);

}  // namespace velkor::host
