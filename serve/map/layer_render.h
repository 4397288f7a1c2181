// One layer's part of a map through the host library's renderer, with its
// outcome judged the way a WMS answers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "host/codecs/image.h"
#include "host/session/geo_rect.h"

namespace velkor::host {
class RectangleRenderer;
}

namespace velkor::serve {

struct RectRequest {
  std::int32_t layerId = 0;
  int zoom = 0;
  host::GeoRect centres;  // pixel centres of the corner pixels, as the plug-in takes them
  int width = 0;
  int height = 0;
  bool alpha = false;  // also compose the coverage: 255 over imagery, 0 over no data
};

enum class RectStatus {
  Ok,
  NoImagery,     // only placeholders, or the provider's blank aerial colour
  NoTiles,       // the plug-in named no tile: outside its coverage or zoom range
  TooManyTiles,  // more than kMaxTilesPerRequest
  TilesFailed,   // a tile could not be downloaded or decoded
  PluginFailed,
};

struct RectImage {
  RectStatus status = RectStatus::PluginFailed;
  std::string message;  // one line, when not Ok
  host::Bytes rgb;      // width x height x 3
  host::Bytes alpha;    // width x height, if asked for
  std::size_t tileCount = 0;
};

// One request's tiles at most, as velkor-render allows by default, so that
// the automatic zoom is the tool's.
constexpr std::size_t kMaxTilesPerRequest = 2048;

// How often the plug-in answered each code to the renders, by the call that
// gave it: ("DataRequest", VELKOR_URLS_READY), ("EventCallback", VELKOR_NO_DATA),
// ... From any thread.
class PluginResultCounts {
 public:
  using Key = std::pair<std::string, std::int32_t>;
  void Tally(const char* where, std::int32_t code);
  std::map<Key, std::uint64_t> Counts() const;

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::uint64_t> counts_;
};

// Safe from many threads at once, as the renderer is. counts, if given,
// hears the plug-in's codes.
RectImage RenderLayer(const host::RectangleRenderer& renderer, const RectRequest& request,
                      PluginResultCounts* counts = nullptr);

// How many tiles the plug-in names for the request, downloading nothing;
// nullopt when it names none.
std::optional<std::size_t> CountTiles(const host::RectangleRenderer& renderer,
                                      const RectRequest& request);

}  // namespace velkor::serve
