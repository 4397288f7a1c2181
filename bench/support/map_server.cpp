/*
 * Brings up the map path in dependency order, plug-in, session, layer, then renderer, and runs the
 * registered benchmarks under the heap settings that KeepMapBuffers makes.
 */
#include "support/map_server.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "serve/cli/map_buffers.h"

namespace velkor::bench {

MapServer::MapServer(host::SyntheticTexture texture)
    : source(texture), store(source, std::size_t{512} << 20) {
  std::string error;
  if (!host::LoadPlugin(host::DefaultPluginPath(), plugin, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  session = std::make_unique<host::RectangleRenderer>(plugin, storeSource);
  // The id must match the one the renderer's map gives sat below, or maps would ask for a layer
  // not initialised here.
  session->InitLayer(u"sat", 1);
  renderer = std::make_unique<serve::MapRenderer>(*session, host::GeoRect{-9, 37, 29, 72},
                                                  std::map<std::string, std::int32_t>{{"sat", 1}},
                                                  serve::MapLimits{serve::PoolLimits{1}});
}

int RunWithServerHeaps(int argc, char** argv) {
  // Comes first, so that the settings hold before any benchmark allocates.
  serve::KeepMapBuffers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace velkor::bench
