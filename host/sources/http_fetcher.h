// Real downloads of the plug-in's URLs: libcurl's multi interface, several
// transfers at once, retries for the failures that pass (time-outs, refused
// and reset connections, bodies cut short or no tile, 408, 429, 5xx), and an
// optional on-disk cache that holds only files that decoded as tiles.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "host/sources/tile_source.h"

namespace velkor::host {

struct HttpOptions {
  int jobs = 8;                          // transfers at once
  long connectTimeoutMs = 10000;         // per attempt
  long timeoutMs = 60000;                // per attempt, whole transfer
  int retries = 3;                       // further attempts after the first
  double retryBaseSeconds = 0.5;         // first back-off; doubles with each retry
  double maxRetryWaitSeconds = 60;       // longest wait, also for a server's Retry-After
  std::size_t maxFileBytes = 16u << 20;  // a tile is some kilobytes; refuse a flood
  std::string connectTo;                 // "HOST:PORT": every tile host connects there instead
  std::optional<std::filesystem::path> cacheDir;
  bool offline = false;  // only the cache; a tile not in it fails
  bool refresh = false;  // fetch every tile again, replacing what the cache holds
  // "TOOL/VERSION": each tool names itself, so that a provider's logs tell
  // a render from a server.
  std::string userAgent = "velkor";
};

class HttpTileSource : public TileSource {
 public:
  explicit HttpTileSource(HttpOptions options);

  bool Fetch(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles,
             std::string& error, FetchProgress* progress) const override;

 private:
  HttpOptions options_;
};

}  // namespace velkor::host
