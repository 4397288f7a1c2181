// The exposition text: counters by label, the histogram cumulative with
// +Inf equal to the count, gauges as the server's parts reported them.
#include <gtest/gtest.h>

#include <string>

#include "plugin/velkor_data.h"
#include "serve/ops/metrics.h"

namespace velkor::serve {
namespace {

// The newline on both sides makes this a whole-line match, so an expected value of 1 is not
// satisfied by a line that ends in 12. The first line of text can't match, as no newline stands
// before it.
bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(ServeMetrics, CountsRequestsByOperationAndStatus) {
  ServeMetrics metrics;
  // The three durations fall into different buckets: 0.003 under 0.005, 0.02 under 0.025 and 0.04
  // under 0.05. As the buckets are cumulative, they read 1, 2 and 3, stay at 3 up to 30, and reach
  // 4 at +Inf. The sum is 0.003 + 0.02 + 0.04 + 100 = 100.063.
  metrics.Count("GetMap", 200, 0.003);
  metrics.Count("GetMap", 200, 0.02);
  metrics.Count("GetMap", 304, 0.04);
  metrics.Count("GetMap", 400, 100);  // past the last bucket: +Inf only
  // Counted without a duration; the histogram's count of 4 below shows that these two requests
  // stay out of it.
  metrics.Count("GetCapabilities", 200);
  metrics.Count("health", 200);
  const std::string text = metrics.Exposition({}, "1.2.3");
  EXPECT_TRUE(Has(text, "velkor_requests_total{operation=\"GetMap\",status=\"200\"} 2"));
  EXPECT_TRUE(Has(text, "velkor_requests_total{operation=\"GetMap\",status=\"304\"} 1"));
  EXPECT_TRUE(Has(text, "velkor_requests_total{operation=\"GetCapabilities\",status=\"200\"} 1"));
  EXPECT_TRUE(Has(text, "velkor_getmap_duration_seconds_bucket{le=\"0.005\"} 1"));
  EXPECT_TRUE(Has(text, "velkor_getmap_duration_seconds_bucket{le=\"0.025\"} 2"));
  EXPECT_TRUE(Has(text, "velkor_getmap_duration_seconds_bucket{le=\"0.05\"} 3"));
  EXPECT_TRUE(Has(text, "velkor_getmap_duration_seconds_bucket{le=\"30\"} 3"));
  EXPECT_TRUE(Has(text, "velkor_getmap_duration_seconds_bucket{le=\"+Inf\"} 4"));
  EXPECT_TRUE(Has(text, "velkor_getmap_duration_seconds_count 4"));
  EXPECT_TRUE(Has(text, "velkor_getmap_duration_seconds_sum 100.063"));
  EXPECT_TRUE(Has(text, "velkor_build_info{version=\"1.2.3\"} 1"));
  // The exposition format wants a line feed after the last line too, and Has could not find that
  // line without it.
  EXPECT_EQ(text.back(), '\n');
}

TEST(ServeMetrics, ReportsTheGaugesAndThePluginsCodes) {
  ServeGauges gauges;
  gauges.tilesFromMemory = 7;
  gauges.tilesFromDisk = 5;
  gauges.tilesFromNetwork = 3;
  gauges.downloadsInFlight = 2;
  gauges.tileMemoryBytes = 123456789;
  // The key pairs the call's name with its result code, and the code is printed as a number: 1 and
  // -2 in the lines expected below.
  gauges.pluginResults[{"DataRequest", VELKOR_URLS_READY}] = 9;
  gauges.pluginResults[{"EventCallback", VELKOR_NO_DATA}] = 4;
  const std::string text = ServeMetrics().Exposition(gauges, "v\"1\\");
  EXPECT_TRUE(Has(text, "velkor_tiles_total{source=\"memory\"} 7"));
  EXPECT_TRUE(Has(text, "velkor_tiles_total{source=\"disk\"} 5"));
  EXPECT_TRUE(Has(text, "velkor_tiles_total{source=\"network\"} 3"));
  EXPECT_TRUE(Has(text, "velkor_tile_downloads_in_flight 2"));
  EXPECT_TRUE(Has(text, "velkor_tile_memory_bytes 123456789"));
  EXPECT_TRUE(Has(text, "velkor_plugin_results_total{call=\"DataRequest\",code=\"1\"} 9"));
  EXPECT_TRUE(Has(text, "velkor_plugin_results_total{call=\"EventCallback\",code=\"-2\"} 4"));
  EXPECT_TRUE(Has(text, "velkor_build_info{version=\"v\\\"1\\\\\"} 1"));
}

}  // namespace
}  // namespace velkor::serve
