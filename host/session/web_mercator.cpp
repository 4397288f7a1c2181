/*
 * Converts between Web Mercator metres and degrees, and renders a window of a Mercator image as a
 * stack of one-row longitude/latitude requests. MercatorRowRequest builds the request of one row;
 * ChooseMercatorZoom surveys the first and last of them to pick a zoom, and RenderMercatorRows
 * renders them in bands on the runner it is given, such as ThreadsSideBySide's. Both copy the
 * layer and the rest from base, and rendering takes its zoom from there too, so a chosen zoom must
 * be put into base first.
 */
#include "host/session/web_mercator.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "host/session/request_head.h"

namespace velkor::host {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

double MercatorXToLongitude(double x) { return x / kWebMercatorHalfWorldM * 180.0; }

double MercatorYToLatitude(double y) {
  return std::atan(std::sinh(y / kWebMercatorHalfWorldM * kPi)) * (180.0 / kPi);
}

double LongitudeToMercatorX(double longitude) { return longitude / 180.0 * kWebMercatorHalfWorldM; }

// Inverse of MercatorYToLatitude: 85.0511287798066 gives about 20037508 m, and the result grows
// without bound towards the poles.
double LatitudeToMercatorY(double latitude) {
  return std::asinh(std::tan(latitude * (kPi / 180.0))) / kPi * kWebMercatorHalfWorldM;
}

double MercatorGrid::ColumnLongitude(int c) const {
  // The half moves the sample from the pixel's edge to its centre: with minX 0, maxX 100 and width
  // 10, column 0 lies at 5 m and column 9 at 95 m.
  return MercatorXToLongitude(minX + (c + 0.5) * ((maxX - minX) / width));
}

double MercatorGrid::RowLatitude(int r) const {
  return MercatorYToLatitude(maxY - (r + 0.5) * ((maxY - minY) / height));
}

GeoRect CentreScaleRect(const MercatorGrid& grid) {
  const double x = (grid.minX + grid.maxX) / 2;
  const double y = (grid.minY + grid.maxY) / 2;
  // Half a pixel to each side puts the two samples one whole pixel apart, which is the single step
  // OutputMetresPerPixel counts for a width of 2.
  const double halfX = (grid.maxX - grid.minX) / grid.width / 2;
  const double halfY = (grid.maxY - grid.minY) / grid.height / 2;
  return {MercatorXToLongitude(x - halfX), MercatorYToLatitude(y - halfY),
          MercatorXToLongitude(x + halfX), MercatorYToLatitude(y + halfY)};
}

PixelWindow MercatorPixelsInside(const MercatorGrid& grid, const GeoRect& box) {
  return PixelsInside(
      grid.width, grid.height, box, [&](int c) { return grid.ColumnLongitude(c); },
      [&](int r) { return grid.RowLatitude(r); });
}

RectangleRequest MercatorRowRequest(const MercatorGrid& grid, const PixelWindow& window, int row,
                                    RectangleRequest base) {
  const double latitude = grid.RowLatitude(window.row + row);
  base.centres = {grid.ColumnLongitude(window.column), latitude,
                  grid.ColumnLongitude(window.column + window.width - 1), latitude};
  base.width = window.width;
  base.height = 1;
  return base;
}

ZoomFit ChooseMercatorZoom(const RectangleRenderer& renderer, const MercatorGrid& grid,
                           const PixelWindow& window, const RectangleRequest& base,
                           std::size_t maxTiles) {
  // The window needs at least one row here; with exactly one, both requests are the same.
  const RectangleRequest rows[2] = {MercatorRowRequest(grid, window, 0, base),
                                    MercatorRowRequest(grid, window, window.height - 1, base)};
  const TileCounter tilesAt = [&](int zoom) -> std::optional<std::size_t> {
    std::size_t most = 0;
    for (const RectangleRequest& row : rows) {
      const Survey survey = renderer.SurveyRequest(
          MakeRequestHead(row.layerId, zoom, row.centres, row.width, row.height));
      // One row without named tiles rules out the whole zoom, and ChooseZoomWithin goes on to a
      // coarser one.
      if (!survey.named) return std::nullopt;
      // The largest count and not the sum, because each row is a request of its own and maxTiles
      // limits a single request.
      most = std::max(most, survey.urls.size());
    }
    return most;
  };
  return ChooseZoomWithin(CentreScaleRect(grid), 2, 2, maxTiles, tilesAt);
}

std::vector<RectangleImage> RenderMercatorRows(const RectangleRenderer& renderer,
                                               const MercatorGrid& grid, const PixelWindow& window,
                                               const RectangleRequest& base, std::size_t bands,
                                               const SideBySide& run) {
  const auto rows = static_cast<std::size_t>(std::max(0, window.height));
  std::vector<RectangleImage> images(rows);
  if (rows == 0) return images;
  bands = std::clamp<std::size_t>(bands, 1, rows);
  run(bands, [&](std::size_t band) {
    // The bands cover the rows without gap or overlap, even when they don't divide evenly: 10 rows
    // in 3 bands give 0 to 2, 3 to 5 and 6 to 9.
    const std::size_t first = rows * band / bands, end = rows * (band + 1) / bands;
    for (std::size_t r = first; r < end; ++r) {
      // Each band writes only its own elements of a vector sized beforehand, so the writes need no
      // lock.
      images[r] = renderer.Render(MercatorRowRequest(grid, window, static_cast<int>(r), base));
    }
  });
  return images;
}

SideBySide ThreadsSideBySide(int threads) {
  return [threads](std::size_t count, const std::function<void(std::size_t)>& job) {
    // No more threads than jobs; a count of 0 still gives one team, whose loop returns at once.
    const std::size_t teams = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::max(1, threads)), 1, std::max<std::size_t>(count, 1));
    std::mutex mutex;
    std::size_t next = 0;
    std::exception_ptr failure;
    const auto work = [&] {
      for (;;) {
        std::size_t mine = 0;
        {
          std::lock_guard<std::mutex> hold(mutex);
          if (next == count) return;
          mine = next++;
        }
        try {
          job(mine);
        } catch (...) {
          std::lock_guard<std::mutex> hold(mutex);
          // The first failure is kept and the loop goes on, so the remaining jobs still run. An
          // exception that left a helper thread would end the process.
          if (!failure) failure = std::current_exception();
        }
      }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < teams; ++t) helpers.emplace_back(work);
    work();
    // The helpers use this call's locals by reference, so they must end before it returns or
    // throws.
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
  };
}

}  // namespace velkor::host
