// A checked GetMap to an image file: the zoom, the part inside the
// coverage, one plug-in render per layer, the layers composed bottom first
// over the background, and the encoding.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/session/geo_rect.h"
#include "host/codecs/image.h"
#include "serve/wms/map_request.h"
#include "serve/map/layer_render.h"
#include "serve/map/worker_pool.h"
#include "serve/wms/service_exception.h"

namespace velkor::host {
class RectangleRenderer;
}

namespace velkor::serve {

struct MapImage {
  std::string mediaType;
  host::Bytes body;
  int zoom = 0;  // the provider zoom the tiles came from; 0 for an empty map
};

class MapRenderer {
 public:
  // layerIds: the plug-in's layer id for each name of LayerNames().
  // workers: renders at once; further requests wait for a free worker.
  MapRenderer(const host::RectangleRenderer& renderer, const host::GeoRect& coverage,
              std::map<std::string, std::int32_t> layerIds, int workers);

  // The plug-in's answers to this renderer's layers so far.
  std::map<PluginResultCounts::Key, std::uint64_t> ResultCounts() const {
    return results_.Counts();
  }

  // false with the exception to send. Safe from many threads: a map in
  // degrees is made on one of the workers, after the requests that came
  // before; a Web Mercator map's rows, one plug-in request each, go to the
  // workers side by side in bands, and the calling thread composes them.
  bool Render(const MapRequest& request, MapImage& image, WmsError& error);

 private:
  bool RenderOnWorker(const MapRequest& request, MapImage& image, WmsError& error);
  bool RenderWebMercator(const MapRequest& request, MapImage& image, WmsError& error);

  const host::RectangleRenderer& renderer_;
  const host::GeoRect coverage_;
  const std::map<std::string, std::int32_t> layerIds_;
  PluginResultCounts results_;
  const std::size_t bands_;  // of a Web Mercator layer's rows: one per worker
  WorkerPool workers_;       // last: its workers stop before what they use goes
};

}  // namespace velkor::serve
