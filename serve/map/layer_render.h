// One layer's part of a map through the host library's renderer, its
// result (the library's one reading of the plug-in's outcome) in the
// statuses a WMS answers by.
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

#include "host/session/rectangle_render.h"

namespace velkor::serve {

// One request's tiles at most: the host library's default, so that the
// automatic zoom is the same for every tool.
constexpr std::size_t kMaxTilesPerRequest = host::kDefaultMaxTiles;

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
// hears the plug-in's codes. The request's tile cap and thread are the
// server's own (kMaxTilesPerRequest, the calling worker) whatever it says.
// The image is the host library's, its result worked out; where the
// request asks for alpha, an Ok image always carries it (255 where all of
// it has data).
host::RectangleImage RenderLayer(const host::RectangleRenderer& renderer,
                                 const host::RectangleRequest& request,
                                 PluginResultCounts* counts = nullptr);

// The request with the server's tile cap and the batch on the calling
// thread (the server's workers are threads of their own), and what a render
// came back with settled as RenderLayer gives it: the codes tallied in
// counts if given, the alpha filled in. RenderLayer is the two around one
// render; a Web Mercator layer settles each of its rows.
host::RectangleRequest ServerRequest(host::RectangleRequest request);
void SettleLayer(const host::RectangleRequest& request, host::RectangleImage& image,
                 PluginResultCounts* counts);

// How many tiles the plug-in names for the request, downloading nothing;
// nullopt when it names none.
std::optional<std::size_t> CountTiles(const host::RectangleRenderer& renderer,
                                      const host::RectangleRequest& request);

}  // namespace velkor::serve
