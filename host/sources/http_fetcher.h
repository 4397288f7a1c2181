// Real downloads of the plug-in's URLs: libcurl's multi interface, several
// transfers at once, retries for the failures that pass (time-outs, refused
// and reset connections, bodies cut short or no tile, 408, 429, 5xx), a few
// redirects followed (to http and https only), a deadline for all of a
// source's downloads, a breaker per host, the downloads that nobody wants
// any more ended (FetchInterest), and an optional on-disk cache that holds
// only files that decoded as tiles. The cache serves the downloads and
// never fails them: a tile that cannot be stored is used all the same.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/sources/host_breaker.h"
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
  long maxRedirects = 5;  // followed per attempt; one more fails the tile
  // For all of the source's downloads, from its first fetch: transfers in
  // flight end by then, and the tiles not had by then fail. 0: none.
  double deadlineSeconds = 0;
  // Shared by every source of the process (a server's requests, a render's
  // strips) and read by whoever reports on it; null: no breaker.
  std::shared_ptr<HostBreaker> breaker;
  // A line for the user, without the tool's name, called from a fetching
  // thread: a breaker opened or closed, the deadline passed (once), the
  // cache cannot be written (once). Null: nothing is said.
  std::function<void(const std::string&)> notice;
};

class HttpTileSource : public TileSource {
 public:
  explicit HttpTileSource(HttpOptions options);
  ~HttpTileSource() override;

  bool Fetch(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles,
             std::string& error, FetchProgress* progress,
             const FetchInterest* interest) const override;

  // What the fetches of this source share.
  struct Shared {
    std::once_flag started;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::atomic<bool> deadlineTold{false};
    std::atomic<bool> cacheTold{false};
  };

 private:
  HttpOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace velkor::host
