// velkor-serve's map path in the benchmark's own process: the plug-in, the
// synthetic source behind a store of decoded tiles, the layer sat as id 1,
// and a MapRenderer of one worker, so that a map's time is its cost on one
// core. Its coverage box holds every map the benchmarks make.
#pragma once

#include <memory>

#include "host/session/plugin_loader.h"
#include "host/session/rectangle_render.h"
#include "host/sources/store_tile_source.h"
#include "host/sources/synthetic_tile_service.h"
#include "host/sources/tile_store.h"
#include "serve/map/map_renderer.h"

namespace velkor::bench {

struct MapServer {
  host::PluginLibrary plugin;
  host::SyntheticTileSource source;
  host::TileStore store;
  host::StoreTileSource storeSource{store};
  std::unique_ptr<host::RectangleRenderer> session;
  std::unique_ptr<serve::MapRenderer> renderer;

  // Exits with the loader's message when the plug-in does not load. The
  // plug-in has one pair of callbacks: one MapServer at a time.
  explicit MapServer(host::SyntheticTexture texture);
};

// A benchmark program's main: the registered benchmarks, with the heaps as
// velkor-serve sets them (serve/cli/map_buffers.h), so that a map's buffers
// come from the heap as they do there, not mapped and faulted in each time.
int RunWithServerHeaps(int argc, char** argv);

}  // namespace velkor::bench
