// A warm 256 x 256 PNG XYZ tile against a warm 256 x 256 PNG GetMap in
// EPSG:4326 of the same area, in the server's own process and one run: what
// a Web Mercator tile, one plug-in request per row, costs against the
// longitude/latitude map that is one request (the CPU column: every
// thread of the process); and of the tile, the rows' plug-in requests
// alone. The tiles per second over HTTP come from
// bench/serve-tiles.sh.
#include <benchmark/benchmark.h>

#include "host/session/pixel_window.h"
#include "host/session/web_mercator.h"
#include "host/session/zoom_choice.h"
#include "serve/map/layer_render.h"
#include "serve/wms/tile_grid.h"
#include "support/map_server.h"

namespace velkor::serve {
namespace {

// The z 14 tile over 8.3 E, 49.5 N: the plug-in's zoom 15 for both maps.
constexpr TileAddress kTile{14, 8569, 5591};

struct Server : bench::MapServer {
  MapRequest tile, degrees;

  // The photographic texture: tiles that compress as imagery does.
  Server() : MapServer(host::SyntheticTexture::Photo) {
    tile.crs = MapCrs::WebMercator;
    tile.layers = {"sat"};
    tile.extent = WebMercatorTileBounds(kTile);
    tile.width = tile.height = 256;
    tile.transparent = true;  // as the tile route asks
    degrees = tile;
    degrees.crs = MapCrs::Geographic;
    degrees.extent = {
        host::MercatorXToLongitude(tile.extent.west), host::MercatorYToLatitude(tile.extent.south),
        host::MercatorXToLongitude(tile.extent.east), host::MercatorYToLatitude(tile.extent.north)};
    MapImage image;
    WmsError wmsError;
    renderer->Render(tile, nullptr, image, wmsError);  // warms the store
    renderer->Render(degrees, nullptr, image, wmsError);
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

void Render(benchmark::State& state, const MapRequest& request) {
  Server& s = TheServer();
  for (auto _ : state) {
    MapImage image;
    WmsError error;
    if (!s.renderer->Render(request, nullptr, image, error))
      state.SkipWithError(error.message.c_str());
    benchmark::DoNotOptimize(image.body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WarmXyzTilePng256(benchmark::State& state) { Render(state, TheServer().tile); }
BENCHMARK(BM_WarmXyzTilePng256)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_WarmGetMap4326Png256(benchmark::State& state) { Render(state, TheServer().degrees); }
BENCHMARK(BM_WarmGetMap4326Png256)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The tile's 256 one-row requests on one thread, with their alpha: the
// plug-in's part of the tile.
void BM_TileRowsOnly(benchmark::State& state) {
  Server& s = TheServer();
  const host::MercatorGrid grid{
      s.tile.extent.west, s.tile.extent.south, s.tile.extent.east, s.tile.extent.north, 256, 256};
  const host::PixelWindow window{0, 0, 256, 256};
  host::RectangleRequest base;
  base.layerId = 1;
  base.alpha = true;
  base.batchOnCaller = true;
  base.zoom = host::ChooseMercatorZoom(*s.session, grid, window, base, 2048).choice.zoom;
  for (auto _ : state) {
    const auto rows =
        host::RenderMercatorRows(*s.session, grid, window, base, 1, host::ThreadsSideBySide(1));
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_TileRowsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The map in degrees as one 256 x 256 request: its plug-in part.
void BM_Rect4326Only(benchmark::State& state) {
  Server& s = TheServer();
  host::RectangleRequest rect;
  rect.layerId = 1;
  rect.width = rect.height = 256;
  rect.alpha = true;
  rect.centres = host::WindowCentres(s.degrees.extent, 256, 256, {0, 0, 256, 256});
  rect.zoom = host::ChooseZoom(rect.centres, 256, 256).zoom;
  for (auto _ : state) {
    const host::RectangleImage image = RenderLayer(*s.session, rect);
    benchmark::DoNotOptimize(image.outcome.pixels.data());
  }
}
BENCHMARK(BM_Rect4326Only)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velkor::serve

int main(int argc, char** argv) { return velkor::bench::RunWithServerHeaps(argc, argv); }
