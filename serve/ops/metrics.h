// The server's counters in the Prometheus text exposition format 0.0.4:
// requests by operation and status, GetMap latency as a histogram, and
// what the tile store and the plug-in report at the moment of a scrape.
// Names carry the velkor_ prefix and their units; counters end in _total.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velkor::serve {

// Read from the server's parts when /metrics is asked for.
struct ServeGauges {
  std::uint64_t tilesFromMemory = 0;   // memory cache hits
  std::uint64_t tilesShared = 0;       // taken from another request's download
  std::uint64_t tilesFromDisk = 0;     // the disk cache (--cache)
  std::uint64_t tilesFromNetwork = 0;  // downloaded
  std::uint64_t tilesMade = 0;         // the synthetic source's
  std::uint64_t tilesMissing = 0;      // the provider has no such tile
  std::uint64_t tilesFailed = 0;
  std::uint64_t tilesCancelled = 0;  // nobody waited for them any more: no fault of the provider's
  std::uint64_t downloadsInFlight = 0;
  std::uint64_t tileMemoryBytes = 0;       // decoded tiles held in memory
  std::uint64_t tileMemoryLimitBytes = 0;  // --memory-cache
  std::uint64_t requestsInFlight = 0;
  std::uint64_t mapsQueued = 0;            // waiting for a worker and room in the budget
  std::uint64_t mapsRunning = 0;           // on the workers, watched or not
  std::uint64_t mapMemoryBytes = 0;        // the estimates of the maps running
  std::uint64_t mapMemoryLimitBytes = 0;   // --max-memory; 0: none
  std::uint64_t mapsPassedAhead = 0;       // small maps started ahead of a larger one
  std::uint64_t mapsRefusedQueueFull = 0;  // 503 at once
  std::uint64_t mapsQueueTimeouts = 0;     // 503 after --queue-timeout
  std::uint64_t mapsDeadlines = 0;         // 504 after --request-timeout
  std::uint64_t mapsClientClosed = 0;      // the client closed before its map
  // The tile hosts' breakers: each host with its state (0 closed, 1 open,
  // 2 half-open: its trial may go), and how often they opened, closed and
  // failed a transfer at once.
  std::vector<std::pair<std::string, int>> providerHosts;
  std::uint64_t breakerOpened = 0;
  std::uint64_t breakerClosed = 0;
  std::uint64_t breakerRefused = 0;
  // (where the plug-in answered: "DataRequest" or "EventCallback", code) -> count
  std::map<std::pair<std::string, int>, std::uint64_t> pluginResults;
};

class ServeMetrics {
 public:
  // Upper bounds of the GetMap latency buckets, in seconds.
  static constexpr std::array<double, 12> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                      0.5,   1,    2.5,   5,    10,  30};

  // One answered request; seconds >= 0 adds it to the GetMap histogram.
  void Count(const std::string& operation, int status, double getMapSeconds = -1);

  std::string Exposition(const ServeGauges& gauges, const std::string& version) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, std::uint64_t> requests_;
  std::array<std::uint64_t, kBuckets.size()> bucketCounts_{};  // not cumulative
  std::uint64_t getMapCount_ = 0;
  double getMapSeconds_ = 0;
};

// "text/plain; version=0.0.4; charset=utf-8"
extern const char kMetricsMediaType[];

}  // namespace velkor::serve
