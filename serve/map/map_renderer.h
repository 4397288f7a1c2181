// A checked GetMap to an image file: the zoom, the part inside the
// coverage, one plug-in render per layer, the layers composed bottom first
// over the background, and the encoding.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "host/session/geo_rect.h"
#include "host/codecs/image.h"
#include "serve/wms/map_request.h"
#include "serve/map/layer_render.h"
#include "serve/map/worker_pool.h"
#include "serve/wms/service_exception.h"

namespace velkor::host {
class CancelToken;
class RectangleRenderer;
}  // namespace velkor::host

namespace velkor::serve {

struct MapImage {
  std::string mediaType;
  host::Bytes body;
  int zoom = 0;  // the provider zoom the tiles came from; 0 for an empty map
};

struct MapLimits {
  PoolLimits pool;  // workers, the memory budget, the queue's length
  // A request waits at most this long for its render to start (503 with
  // Retry-After), and at most requestTimeout in all (504). Zero: no limit.
  std::chrono::milliseconds queueTimeout{0};
  std::chrono::milliseconds requestTimeout{0};
  // What a client is not told (addresses, the tiles' failures) goes here.
  std::FILE* log = nullptr;
};

// The bytes a map holds at most while it is made: the canvas, the plug-in's
// image of one layer with its copy and alpha, the encoder's rows, and the
// tiles that each layer decodes for it. An estimate for the budget, from
// the size and the layers alone.
std::size_t EstimateMapBytes(int width, int height, std::size_t layers);

class MapRenderer {
 public:
  // layerIds: the plug-in's layer id for each name of LayerNames().
  MapRenderer(const host::RectangleRenderer& renderer, const host::GeoRect& coverage,
              std::map<std::string, std::int32_t> layerIds, const MapLimits& limits);

  // The plug-in's answers to this renderer's layers so far.
  std::map<PluginResultCounts::Key, std::uint64_t> ResultCounts() const {
    return results_.Counts();
  }

  // false with the exception to send (504 past the deadline, 503 with
  // Retry-After for a full queue, a queue time that ran out or a stop; 499
  // once callerGone, if any, is cancelled: the client closed its
  // connection, and the map leaves the queue, or ends its downloads that no
  // other map waits for, at once).
  // Safe from many threads: a map in degrees is made on one of the
  // workers, as the pool admits it; a Web Mercator map's rows, one plug-in
  // request each, go to the workers side by side in bands, and the calling
  // thread composes them.
  bool Render(const MapRequest& request, const host::CancelToken* callerGone, MapImage& image,
              WmsError& error) const;

  // Refuses the maps still queued and every later one (503, Retry-After,
  // closing the connection); those being made go on.
  void StopTaking() { workers_.Stop(); }
  // Waits up to limit for the maps whose clients still wait; how many
  // still run then.
  std::size_t WaitForRunning(std::chrono::steady_clock::duration limit) {
    return workers_.WaitForWatched(limit);
  }
  // The same for every map, also those whose clients had their 504.
  std::size_t WaitForIdle(std::chrono::steady_clock::duration limit) {
    return workers_.WaitForIdle(limit);
  }
  PoolStats Stats() const { return workers_.Stats(); }
  const MapLimits& limits() const { return limits_; }

 private:
  bool RenderOnWorker(const MapRequest& request, const host::CancelToken& cancel, MapImage& image,
                      WmsError& error) const;
  bool RenderWebMercator(const MapRequest& request, const JobTimes& limits, MapImage& image,
                         WmsError& error) const;
  JobTimes TimesFrom(std::chrono::steady_clock::time_point start,
                     const host::CancelToken* callerGone) const;
  // The error of a map the pool did not make; false.
  bool NotMade(JobOutcome outcome, const MapRequest& request, WmsError& error) const;
  void LogDetail(const std::string& text) const;

  const host::RectangleRenderer& renderer_;
  const host::GeoRect coverage_;
  const std::map<std::string, std::int32_t> layerIds_;
  const MapLimits limits_;
  mutable PluginResultCounts results_;
  const std::size_t bands_;     // of a Web Mercator layer's rows: one per worker
  mutable WorkerPool workers_;  // last: its workers stop before what they use goes
};

}  // namespace velkor::serve
