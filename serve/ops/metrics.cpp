/*
 * Counts answered requests and GetMap times, and writes them with the caller's gauges as one
 * Prometheus text page. Count and Exposition share the counters under one mutex, so a scrape may
 * run beside requests being counted. The gauges and the version come in as arguments and are read
 * without that lock. The small helpers append to one string, family by family: first the HELP and
 * TYPE lines, then the samples.
 */
#include "serve/ops/metrics.h"

#include <charconv>
#include <initializer_list>
#include <utility>

namespace velkor::serve {

const char kMetricsMediaType[] = "text/plain; version=0.0.4; charset=utf-8";

namespace {

// A label value with \, " and line feeds escaped as the format asks.
std::string Quoted(const std::string& value) {
  // Works byte by byte, so UTF-8 text passes through unchanged. The surrounding quotes are added
  // here, and callers write just the label name and the equals sign before the result.
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Shortest text that reads back as the same double.
std::string Number(double v) {
  char text[32];
  // The shortest form of a double takes at most 24 characters, so the 32 suffice and the error
  // code needs no check. to_chars writes no terminator, hence the length from result.ptr. It also
  // ignores the locale, which could otherwise put a comma in the number.
  const auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

void Head(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void Line(std::string& out, const std::string& name, const std::string& labels,
          std::uint64_t value) {
  out += name;
  // The labels arrive ready to print, with their values already quoted and escaped. An empty
  // string leaves out the braces as well.
  if (!labels.empty()) out += "{" + labels + "}";
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

// A family of one sample without labels.
void Single(std::string& out, const char* name, const char* type, const char* help,
            std::uint64_t value) {
  Head(out, name, type, help);
  Line(out, name, "", value);
}

// A family whose samples differ in one label of fixed values.
void ByLabel(std::string& out, const char* name, const char* type, const char* help,
             const char* label,
             std::initializer_list<std::pair<const char*, std::uint64_t>> samples) {
  // The head is written once, before the loop: the format allows one HELP and one TYPE line per
  // metric name, with its samples together after them.
  Head(out, name, type, help);
  for (const auto& [value, count] : samples) {
    Line(out, name, std::string(label) + "=" + Quoted(value), count);
  }
}

}  // namespace

void ServeMetrics::Count(const std::string& operation, int status, double getMapSeconds) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++requests_[{operation, status}];
  // A negative time, the default, marks a request that is no timed GetMap: it counts in requests_
  // but must leave the histogram alone.
  if (getMapSeconds < 0) return;
  ++getMapCount_;
  getMapSeconds_ += getMapSeconds;
  // Adds to the first bucket whose bound is not below the time: 0.03 s goes to the 0.05 bucket and
  // 0.05 s does too, as the bounds are inclusive. A time above 30 s finds no bucket and shows just
  // in getMapCount_, and so in +Inf. The search relies on kBuckets being in ascending order.
  for (std::size_t b = 0; b < kBuckets.size(); ++b) {
    if (getMapSeconds <= kBuckets[b]) {
      ++bucketCounts_[b];
      break;
    }
  }
}

std::string ServeMetrics::Exposition(const ServeGauges& g, const std::string& version) const {
  std::string out;
  {
    // Held over the whole histogram, so that its buckets, sum and count describe the same set of
    // requests. The rest of the page needs no lock of this class.
    std::lock_guard<std::mutex> hold(mutex_);
    Head(out, "velkor_requests_total", "counter",
         "Requests answered, by WMS operation (or what else was asked for) and HTTP status.");
    for (const auto& [key, count] : requests_) {
      Line(out, "velkor_requests_total",
           "operation=" + Quoted(key.first) + ",status=" + Quoted(std::to_string(key.second)),
           count);
    }
    Head(out, "velkor_getmap_duration_seconds", "histogram",
         "Time from a GetMap's arrival to its answer, encoding included, sending not.");
    // The format wants each bucket to include the ones below it, so the separate counts are summed
    // here: stored counts 2, 0, 3 are written as 2, 2, 5.
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b < kBuckets.size(); ++b) {
      cumulative += bucketCounts_[b];
      Line(out, "velkor_getmap_duration_seconds_bucket", "le=" + Quoted(Number(kBuckets[b])),
           cumulative);
    }
    // Takes the total instead of the running sum, because times above the last bound are in no
    // stored bucket. It must equal the _count sample below.
    Line(out, "velkor_getmap_duration_seconds_bucket", "le=\"+Inf\"", getMapCount_);
    // Written by hand because Line takes an integer, which would cut off the fraction of the
    // seconds.
    out += "velkor_getmap_duration_seconds_sum " + Number(getMapSeconds_) + "\n";
    Line(out, "velkor_getmap_duration_seconds_count", "", getMapCount_);
  }

  ByLabel(out, "velkor_tiles_total", "counter",
          "Tiles the requests used, by where they came from: memory (the memory cache), shared "
          "(another request's download in flight), disk (--cache), network, synthetic.",
          "source",
          {{"memory", g.tilesFromMemory},
           {"shared", g.tilesShared},
           {"disk", g.tilesFromDisk},
           {"network", g.tilesFromNetwork},
           {"synthetic", g.tilesMade}});
  ByLabel(
      out, "velkor_tiles_not_had_total", "counter",
      "Tiles that could not be had: missing (the provider has none), failed, or cancelled "
      "(their downloads ended when no map waited for them any more: past the maps' deadlines, or "
      "their clients gone).",
      "reason",
      {{"missing", g.tilesMissing}, {"failed", g.tilesFailed}, {"cancelled", g.tilesCancelled}});
  Single(out, "velkor_tile_downloads_in_flight", "gauge", "Tiles being fetched at this moment.",
         g.downloadsInFlight);
  Single(out, "velkor_tile_memory_bytes", "gauge", "Decoded tiles held in the memory cache.",
         g.tileMemoryBytes);
  Single(out, "velkor_tile_memory_limit_bytes", "gauge",
         "The memory cache's bound (--memory-cache).", g.tileMemoryLimitBytes);
  Single(out, "velkor_requests_in_flight", "gauge", "Requests being answered at this moment.",
         g.requestsInFlight);
  Single(out, "velkor_maps_queued", "gauge",
         "GetMaps waiting for a worker and for room in the memory budget.", g.mapsQueued);
  Single(out, "velkor_maps_running", "gauge",
         "GetMaps on the workers, with those whose client had its 504 already.", g.mapsRunning);
  Single(out, "velkor_map_memory_bytes", "gauge",
         "The estimated bytes of the GetMaps running, which the budget bounds.", g.mapMemoryBytes);
  Single(out, "velkor_map_memory_limit_bytes", "gauge", "The budget (--max-memory); 0: none.",
         g.mapMemoryLimitBytes);
  Single(out, "velkor_maps_passed_ahead_total", "counter",
         "Small GetMaps started ahead of a larger one that did not fit the budget yet.",
         g.mapsPassedAhead);
  ByLabel(out, "velkor_maps_not_made_total", "counter",
          "GetMaps not made: queue_full and queue_timeout (503), deadline (504), client_closed "
          "(the client closed its connection first; 499 in the access log).",
          "reason",
          {{"queue_full", g.mapsRefusedQueueFull},
           {"queue_timeout", g.mapsQueueTimeouts},
           {"deadline", g.mapsDeadlines},
           {"client_closed", g.mapsClientClosed}});
  Head(out, "velkor_provider_breaker_state", "gauge",
       "Each tile host's breaker: 0 closed, 1 open (its tiles fail at once; /health answers 503), "
       "2 half-open (the cool-down is over and the next transfer is its trial).");
  // With no hosts the family is a head without samples. The cast assumes states that are not
  // negative; -1 would print as a huge number.
  for (const auto& [host, state] : g.providerHosts) {
    Line(out, "velkor_provider_breaker_state", "host=" + Quoted(host),
         static_cast<std::uint64_t>(state));
  }
  ByLabel(
      out, "velkor_provider_breaker_events_total", "counter",
      "The breakers' events: opened, closed (a trial reached its host), refused (a transfer "
      "failed at once).",
      "event",
      {{"opened", g.breakerOpened}, {"closed", g.breakerClosed}, {"refused", g.breakerRefused}});
  Head(out, "velkor_plugin_results_total", "counter",
       "Result codes of the plug-in, by the call that gave them (DataRequest, EventCallback).");
  for (const auto& [key, count] : g.pluginResults) {
    Line(out, "velkor_plugin_results_total",
         "call=" + Quoted(key.first) + ",code=" + Quoted(std::to_string(key.second)), count);
  }
  Head(out, "velkor_build_info", "gauge", "The running build; always 1.");
  Line(out, "velkor_build_info", "version=" + Quoted(version), 1);
  return out;
}

}  // namespace velkor::serve
