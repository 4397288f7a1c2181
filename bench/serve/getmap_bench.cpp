// A warm 512 x 512 PNG GetMap in the server's own process, against the
// plug-in's share of it and the encoding: where the time of an answer goes
// once its tiles are in memory, on the synthetic source's flat colours and
// on its photographic texture. The HTTP figures come from bench/serve.sh.
#include <benchmark/benchmark.h>

#include <memory>

#include "host/session/pixel_window.h"
#include "serve/map/image_encoder.h"
#include "serve/map/layer_render.h"
#include "support/map_server.h"

namespace velkor::serve {
namespace {

// The plug-in and a warm store, once for every benchmark of the file.
struct Server : bench::MapServer {
  MapRequest request;
  host::RectangleRequest rect;

  explicit Server(host::SyntheticTexture texture) : MapServer(texture) {
    // 0.028 x 0.0184 degrees here are about 512 pixels of 4 m each way: the
    // provider's zoom 15.
    request.layers = {"sat"};
    request.extent = {8.30, 49.50, 8.328, 49.5184};
    request.width = request.height = 512;
    rect.layerId = 1;
    rect.zoom = 15;
    rect.width = rect.height = 512;
    rect.centres = host::WindowCentres(request.extent, 512, 512, {0, 0, 512, 512});
    MapImage image;
    WmsError wmsError;
    renderer->Render(request, nullptr, image, wmsError);  // warms the store
  }
};

// The plug-in has one pair of callbacks, so one renderer at a time: the
// server of the other texture goes before this one is made.
Server& TheServer(host::SyntheticTexture texture) {
  static std::unique_ptr<Server> server;
  static host::SyntheticTexture made = host::SyntheticTexture::Flat;
  if (!server || made != texture) {
    server.reset();
    server = std::make_unique<Server>(texture);
    made = texture;
  }
  return *server;
}

void BM_WarmGetMapPng(benchmark::State& state, host::SyntheticTexture texture) {
  Server& s = TheServer(texture);
  for (auto _ : state) {
    MapImage image;
    WmsError error;
    if (!s.renderer->Render(s.request, nullptr, image, error))
      state.SkipWithError(error.message.c_str());
    benchmark::DoNotOptimize(image.body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_WarmGetMapPng, flat, host::SyntheticTexture::Flat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WarmGetMapPng, photo, host::SyntheticTexture::Photo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The plug-in's request and completion with the store's tiles handed over
// as they are: the part of the answer that is the plug-in's own.
void BM_PluginComposition(benchmark::State& state, host::SyntheticTexture texture) {
  Server& s = TheServer(texture);
  for (auto _ : state) {
    const host::RectangleImage image = RenderLayer(*s.session, s.rect);
    if (image.result.status != host::RequestStatus::Ok)
      state.SkipWithError(image.result.message.c_str());
    benchmark::DoNotOptimize(image.outcome.pixels.data());
  }
}
BENCHMARK_CAPTURE(BM_PluginComposition, flat, host::SyntheticTexture::Flat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PluginComposition, photo, host::SyntheticTexture::Photo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EncodePng512(benchmark::State& state, host::SyntheticTexture texture) {
  Server& s = TheServer(texture);
  const host::RectangleImage image = RenderLayer(*s.session, s.rect);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const host::Bytes png = EncodeMapPng(image.outcome.pixels.data(), 512, 512, 3);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_EncodePng512, flat, host::SyntheticTexture::Flat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_EncodePng512, photo, host::SyntheticTexture::Photo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velkor::serve

int main(int argc, char** argv) { return velkor::bench::RunWithServerHeaps(argc, argv); }
