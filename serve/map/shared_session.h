// The host's side of the plug-in's protocol for a server: one set of
// callbacks, any number of requests at once, each on its caller's thread.
//
// A request's own context travels in the record's host words, which the
// plug-in copies through unread: DownloadCallback and EventCallback find
// their request there, whichever thread calls them. Each completion gets
// its own copies of the decoded tiles, since the plug-in paints placeholder
// tiles white in the records it is given while other requests may be
// reading the same tiles from the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "plugin/velkor_data.h"
#include "render/session/geo_rect.h"
#include "render/codecs/image.h"

namespace velkor::host {
class PluginLibrary;
}

namespace velkor::serve {

class TileStore;

struct RectRequest {
  std::int32_t layerId = 0;
  int zoom = 0;
  render::GeoRect centres;  // pixel centres of the corner pixels, as the plug-in takes them
  int width = 0;
  int height = 0;
  bool alpha = false;  // also compose the coverage: 255 over imagery, 0 over no data
};

enum class RectStatus {
  Ok,
  NoImagery,     // only placeholders, or the provider's blank aerial colour
  NoTiles,       // the plug-in named no tile: outside its coverage or zoom range
  TooManyTiles,  // more than the session's cap
  TilesFailed,   // a tile could not be downloaded or decoded
  PluginFailed,
};

struct RectImage {
  RectStatus status = RectStatus::PluginFailed;
  std::string message;  // one line, when not Ok
  render::Bytes rgb;    // width x height x 3
  render::Bytes alpha;  // width x height, if asked for
  std::size_t tileCount = 0;
};

class SharedSession {
 public:
  // Sets the plug-in's callbacks; maxTiles caps one request's tiles.
  SharedSession(const host::PluginLibrary& plugin, TileStore& tiles, std::size_t maxTiles);
  SharedSession(const SharedSession&) = delete;
  SharedSession& operator=(const SharedSession&) = delete;
  // Switches the callbacks off; no request may be running.
  ~SharedSession();

  // DataInitLayer; before the first Render.
  bool InitLayer(const std::u16string& kindName, std::int32_t layerId);

  // Safe to call from many threads at once.
  RectImage Render(const RectRequest& request);

  // How many tiles the plug-in names for the request, downloading nothing;
  // nullopt when it names none.
  std::optional<std::size_t> CountTiles(const RectRequest& request);

  // How often the plug-in answered each code to the renders, by the call
  // that gave it: ("DataRequest", 1), ("EventCallback", -2), ...
  std::map<std::pair<std::string, std::int32_t>, std::uint64_t> ResultCounts() const;

 private:
  struct Call;

  static std::int32_t VELKOR_CDECL OnDownload(DataRequestRecord* request,
                                              OnDownloadCompleteFn completion, void* userData);
  static std::int32_t VELKOR_CDECL OnEvent(std::int32_t result, DataRequestRecord* request,
                                           ImageBuffer* image, void* userData);
  static Call* CallOf(const DataRequestRecord* request);

  static DataRequestRecord Head(const RectRequest& request, Call& call);
  bool Complete(Call& call, DataRequestRecord& record, const RectRequest& request, RectImage& out);
  void Tally(const char* where, std::int32_t code);

  const host::PluginLibrary& plugin_;
  TileStore& tiles_;
  const std::size_t maxTiles_;
  mutable std::mutex resultsMutex_;
  std::map<std::pair<std::string, std::int32_t>, std::uint64_t> results_;
};

}  // namespace velkor::serve
