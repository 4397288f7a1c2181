// velkor-serve's limits as a client meets them, the tool as a process with
// a loopback tile host: a provider that misbehaves and no request waiting
// past its deadline, the memory budget under a burst of large maps with a
// small map among them, and a stop with maps queued and running.
#include <httplib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "rgba_image.h"
#include "server_process.h"
#include "temp_dir.h"
#include "tile_server.h"

namespace velkor::serve::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using host::test::Fault;
using host::test::TileServer;

struct Timed {
  int status = -1;  // -1: no answer
  std::string body;
  httplib::Headers headers;
  double seconds = 0;
};

Timed TimedGet(int port, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120);
  const auto start = Clock::now();
  const auto res = client.Get(target.c_str());
  Timed out;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (res) {
    out.status = res->status;
    out.body = res->body;
    out.headers = res->headers;
  }
  return out;
}

std::string Header(const Timed& t, const std::string& name) {
  const auto it = t.headers.find(name);
  return it == t.headers.end() ? std::string() : it->second;
}

// What the provider does, and what the client gets within its deadline.
// Each case asks for tiles no earlier case asked for.
TEST(ServeLimits, AMisbehavingProviderNeverHoldsAClientPastItsDeadline) {
  // Past a slow tile (2 s) and the retry of a failure (0.5 s after it),
  // short of a hung transfer's --timeout (10 s).
  constexpr int kDeadline = 4;
  TileServer tiles;
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--threads", "2",
                        "--request-timeout", std::to_string(kDeadline), "--stop-timeout", "1"});
  ASSERT_TRUE(server.started()) << server.Log();
  struct Case {
    const char* name;
    Fault fault;
    const char* bbox;
    int status;
    double atMost;  // seconds
  };
  // The stuck case last: its client has its 504 before any tile time-out,
  // and its downloads are cancelled then.
  const Case cases[] = {
      {"answers slowly, within the deadline", Fault::Slow, "4.40,51.80,4.41,51.81", 200, kDeadline},
      {"fails", Fault::ServerError, "6.40,51.80,6.41,51.81", 502, kDeadline},
      {"comes back", Fault::None, "6.40,51.80,6.41,51.81", 200, kDeadline},
      {"never answers", Fault::Hang, "8.40,51.80,8.41,51.81", 504, kDeadline + 1.5},
      // The map held by the provider gave up its worker to another.
      {"a map whose tiles are in memory, meanwhile", Fault::Hang, "4.40,51.80,4.41,51.81", 200,
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tiles.Inject(c.fault);
    const Timed got = TimedGet(server.port(), GetMapPath("map", c.bbox, 16, 16));
    EXPECT_EQ(got.status, c.status) << got.body;
    EXPECT_LT(got.seconds, c.atMost);
    if (c.status != 200) {
      EXPECT_NE(got.body.find("<ServiceExceptionReport"), std::string::npos) << got.body;
      EXPECT_EQ(got.body.find("127.0.0.1"), std::string::npos) << got.body;
      EXPECT_EQ(got.body.find("--"), std::string::npos) << got.body;
    }
  }
  // Now every map waits for the hung provider: more maps than workers,
  // the ones queued behind them included, each get their 504 in time, and
  // the server answers everything else at once.
  std::vector<std::future<Timed>> many;
  for (int i = 0; i < 4; ++i) {
    const std::string bbox =
        std::to_string(12 + 2 * i) + ".40,51.80," + std::to_string(12 + 2 * i) + ".41,51.81";
    many.push_back(std::async(std::launch::async, [&, bbox] {
      return TimedGet(server.port(), GetMapPath("map", bbox, 16, 16));
    }));
  }
  std::this_thread::sleep_for(300ms);
  const Timed health = TimedGet(server.port(), "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(health.seconds, 1.0);
  for (auto& f : many) {
    const Timed got = f.get();
    EXPECT_EQ(got.status, 504) << got.body;
    EXPECT_LT(got.seconds, kDeadline + 1.5);
  }
  const Timed metrics = TimedGet(server.port(), "/metrics");
  EXPECT_NE(metrics.body.find("velkor_maps_not_made_total{reason=\"deadline\"} 5"),
            std::string::npos)
      << metrics.body;
  EXPECT_TRUE(server.WaitForLog("not ready within --request-timeout")) << server.Log();
  // The stop does not wait for the maps abandoned to the provider.
  const auto stopping = Clock::now();
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - stopping).count(), 5.0);
}

// One gauge's value in /metrics' text.
double Gauge(const std::string& text, const std::string& name) {
  const std::regex line("\n" + name + " ([0-9.e+]+)\n");
  std::smatch m;
  return std::regex_search(text, m, line) ? std::stod(m[1]) : -1;
}

// A burst of large maps within --max-memory, and a small map sent into it:
// it is answered before the large ones are all done, and the estimates of
// the maps running never pass the budget. Prints the figures it saw.
TEST(ServeLimits, ABurstOfLargeMapsStaysInTheBudgetAndASmallMapIsNotHeldBehindIt) {
  constexpr int kLarge = 8, kEdge = 2048, kBudgetMb = 320;  // two large maps at a time
  ServerProcess server({"--threads", "4", "--max-memory", std::to_string(kBudgetMb), "--quiet",
                        "--queue-timeout", "120", "--request-timeout", "120"});
  ASSERT_TRUE(server.started()) << server.Log();
  std::atomic<int> largeDone{0};
  std::vector<std::future<Timed>> large;
  for (int i = 0; i < kLarge; ++i) {
    const std::string bbox = "5." + std::to_string(i) + ",50.0,5." + std::to_string(i) + "5,50.05";
    large.push_back(std::async(std::launch::async, [&, bbox] {
      Timed t = TimedGet(server.port(), GetMapPath("sat,map,hybrid", bbox, kEdge, kEdge));
      ++largeDone;
      return t;
    }));
  }
  // Until the burst has filled the budget and queued the rest.
  double most = 0;
  std::string metrics;
  for (const auto start = Clock::now(); Clock::now() - start < 20s;) {
    metrics = TimedGet(server.port(), "/metrics").body;
    most = std::max(most, Gauge(metrics, "velkor_map_memory_bytes"));
    if (Gauge(metrics, "velkor_maps_queued") >= 2) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(Gauge(metrics, "velkor_maps_queued"), 2) << metrics;
  const int doneBefore = largeDone;
  const Timed small = TimedGet(server.port(), GetMapPath("sat", "5.9,50.0,5.95,50.05", 256, 256));
  const int doneAfter = largeDone;
  EXPECT_EQ(small.status, 200);
  EXPECT_LT(doneAfter, kLarge) << "the small map waited for the whole burst";
  for (auto start = Clock::now(); largeDone < kLarge && Clock::now() - start < 120s;) {
    metrics = TimedGet(server.port(), "/metrics").body;
    most = std::max(most, Gauge(metrics, "velkor_map_memory_bytes"));
    std::this_thread::sleep_for(20ms);
  }
  double slowest = 0;
  for (auto& f : large) {
    const Timed t = f.get();
    EXPECT_EQ(t.status, 200) << t.body;
    slowest = std::max(slowest, t.seconds);
  }
  EXPECT_LE(most, kBudgetMb * 1048576.0);
  EXPECT_GT(Gauge(metrics, "velkor_maps_passed_ahead_total"), 0) << metrics;
  std::string peak;
  {
    std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peak = line.substr(6);
    }
  }
  std::cout << "figures: " << kLarge << " maps of " << kEdge << " x " << kEdge
            << " x 3 layers, --max-memory " << kBudgetMb << ", --threads 4: the small map took "
            << small.seconds << " s (" << doneBefore << " large done before it, " << doneAfter
            << " after); the burst " << slowest << " s; estimates in flight at most "
            << most / 1048576 << " MB; peak RSS" << peak << "\n";
}

// SIGTERM with one map running and more queued: the queued ones are
// refused at once, telling the client to come back and closing the
// connection; the running one finishes within --stop-timeout, or is cut
// and counted, and the exit status says which.
TEST(ServeLimits, AStopRefusesTheQueueAndSaysWhenItCutAMap) {
  struct Case {
    const char* name;
    int stopTimeout;
    int tilesOfTheRunningMap;  // two seconds each, one at a time
    int exitStatus;
    int runningStatus;  // what the running map's client gets; -1: nothing
    const char* says;
  };
  const Case cases[] = {
      {"finishes within the bound", 8, 1, 0, 200, "velkor-serve: stopped"},
      {"cut", 1, 4, 5, -1, "1 request(s) cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileServer tiles;
    tiles.Inject(Fault::Slow);
    ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--jobs", "1",
                          "--threads", "1", "--stop-timeout", std::to_string(c.stopTimeout)});
    ASSERT_TRUE(server.started()) << server.Log();
    // A tile is 256 pixels at the zoom chosen: a map of 1 x N tiles.
    const std::string runningBox =
        c.tilesOfTheRunningMap == 1 ? "4.400,51.800,4.401,51.801" : "4.40,51.80,4.48,51.801";
    auto running = std::async(std::launch::async, [&] {
      return TimedGet(server.port(),
                      GetMapPath("map", runningBox, 16 * c.tilesOfTheRunningMap, 16));
    });
    for (const auto start = Clock::now();
         tiles.RequestCount() == 0 && Clock::now() - start < 10s;) {
      std::this_thread::sleep_for(10ms);
    }
    std::vector<std::future<Timed>> queued;
    for (int i = 0; i < 3; ++i) {
      const std::string bbox =
          std::to_string(8 + 2 * i) + ".40,51.80," + std::to_string(8 + 2 * i) + ".41,51.81";
      queued.push_back(std::async(std::launch::async, [&, bbox] {
        return TimedGet(server.port(), GetMapPath("map", bbox, 16, 16));
      }));
    }
    for (const auto start = Clock::now(); Clock::now() - start < 5s;) {
      if (TimedGet(server.port(), "/metrics").body.find("\nvelkor_maps_queued 3\n") !=
          std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    const auto signalled = Clock::now();
    kill(server.pid(), SIGTERM);
    for (auto& f : queued) {
      const Timed got = f.get();
      EXPECT_EQ(got.status, 503) << got.body;
      EXPECT_EQ(Header(got, "Retry-After"), "10");
      EXPECT_EQ(Header(got, "Connection"), "close");
      EXPECT_LT(std::chrono::duration<double>(Clock::now() - signalled).count(), 1.0);
    }
    EXPECT_EQ(server.WaitForExit(c.stopTimeout + 10), c.exitStatus) << server.Log();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - signalled).count(), c.stopTimeout + 2.0);
    EXPECT_EQ(running.get().status, c.runningStatus);
    EXPECT_NE(server.Log().find(c.says), std::string::npos) << server.Log();
    EXPECT_NE(server.Log().find("3 queued map(s) refused"), std::string::npos) << server.Log();
  }
}

}  // namespace
}  // namespace velkor::serve::test

namespace velkor::serve::test {
namespace {

std::string ServiceUrlIn(const std::string& capabilities) {
  const std::string mark = "xlink:href=\"";
  const std::size_t at = capabilities.find(mark);
  if (at == std::string::npos) return {};
  const std::size_t from = at + mark.size();
  return capabilities.substr(from, capabilities.find('"', from) - from);
}

// The capabilities' links behind a proxy: a fixed --public-url wins; else
// the forwarded fields count from a trusted proxy only.
TEST(ServeProxy, CapabilitiesTakeTheirAddressFromTrustedProxiesOnly) {
  const httplib::Headers forwarded = {{"Host", "inner:1"},
                                      {"X-Forwarded-Proto", "https"},
                                      {"X-Forwarded-Host", "maps.example"},
                                      {"X-Forwarded-Prefix", "/velkor"}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string url;
  };
  const Case cases[] = {
      {"no proxy trusted", {}, "http://inner:1/wms"},
      {"the loopback proxy trusted",
       {"--trusted-proxy", "127.0.0.1"},
       "https://maps.example/velkor/wms"},
      {"a fixed public URL",
       {"--public-url", "https://public.example/a/", "--trusted-proxy", "127.0.0.1"},
       "https://public.example/a/wms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    ServerProcess server(args);
    ASSERT_TRUE(server.started()) << server.Log();
    httplib::Client client("127.0.0.1", server.port());
    const auto res =
        client.Get("/wms?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.3.0", forwarded);
    ASSERT_TRUE(res);
    EXPECT_EQ(ServiceUrlIn(res->body), c.url);
  }
}

}  // namespace
}  // namespace velkor::serve::test

namespace velkor::serve::test {
namespace {

// Pixels unlike the first one: the text written into the image.
std::size_t Inked(const Rgba& d) {
  std::size_t count = 0;
  for (std::size_t p = 4; p < d.pixels.size(); p += 4) {
    count += !std::equal(d.pixels.begin(), d.pixels.begin() + 4, d.pixels.begin() + p);
  }
  return count;
}

// A failed GetMap as the image it asked for, in either version's words;
// XML where no image can be made; an image never stored by a cache.
TEST(ServeExceptions, InImageAndBlankAnswerWithTheImageAskedFor) {
  ServerProcess server({"--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  const std::string bad =
      "/wms?SERVICE=WMS&REQUEST=GetMap&LAYERS=nowhere&STYLES=&BBOX=4.4,51.8,4.5,51.9"
      "&WIDTH=300&HEIGHT=120";
  struct Case {
    const char* name;
    std::string more;
    const char* mediaType;
    bool text;          // the report written in it
    int firstPixel[4];  // the background's RGBA; -1: not checked
  };
  const Case cases[] = {
      {"1.3.0 INIMAGE",
       "&VERSION=1.3.0&CRS=CRS:84&FORMAT=image/png&EXCEPTIONS=INIMAGE",
       "image/png",
       true,
       {255, 255, 255, 255}},
      {"1.3.0 BLANK, transparent",
       "&VERSION=1.3.0&CRS=CRS:84&FORMAT=image/png&TRANSPARENT=TRUE&EXCEPTIONS=BLANK",
       "image/png",
       false,
       {-1, -1, -1, 0}},
      {"1.1.1 se_inimage on a dark background",
       "&VERSION=1.1.1&SRS=EPSG:4326&FORMAT=image/png&BGCOLOR=0x000040"
       "&EXCEPTIONS=application/vnd.ogc.se_inimage",
       "image/png",
       true,
       {0, 0, 64, 255}},
      {"1.1.1 se_blank as JPEG",
       "&VERSION=1.1.1&SRS=EPSG:4326&FORMAT=image/jpeg&EXCEPTIONS=application/vnd.ogc.se_blank",
       "image/jpeg",
       false,
       {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Timed got = TimedGet(server.port(), bad + c.more);
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(Header(got, "Content-Type"), c.mediaType);
    EXPECT_EQ(Header(got, "Cache-Control"), "no-store");
    EXPECT_EQ(Header(got, "ETag"), "");
    if (std::string(c.mediaType) != "image/png") continue;
    const Rgba image = DecodeRgba(got.body);
    ASSERT_EQ(image.width, 300);
    ASSERT_EQ(image.height, 120);
    for (int k = 0; k < 4; ++k) {
      if (c.firstPixel[k] >= 0) {
        EXPECT_EQ(image.pixels[k], c.firstPixel[k]) << k;
      }
    }
    if (c.text) {
      EXPECT_GT(Inked(image), 100u);
    } else {
      EXPECT_EQ(Inked(image), 0u);
    }
  }
  // No size or format to make an image of: the report as XML.
  const Timed xml = TimedGet(server.port(), bad +
                                                "&VERSION=1.3.0&CRS=CRS:84&FORMAT=image/gif"
                                                "&EXCEPTIONS=INIMAGE");
  EXPECT_EQ(xml.status, 400);
  EXPECT_NE(xml.body.find("<ServiceExceptionReport"), std::string::npos) << xml.body;
  // And the capabilities offer the three.
  const Timed caps =
      TimedGet(server.port(), "/wms?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.1");
  EXPECT_NE(caps.body.find("<Format>application/vnd.ogc.se_inimage</Format>"), std::string::npos);
  EXPECT_NE(caps.body.find("<Format>application/vnd.ogc.se_blank</Format>"), std::string::npos);
}

}  // namespace
}  // namespace velkor::serve::test

namespace velkor::serve::test {
namespace {

// The breaker as a balancer and a poller see it: /health answers 503
// "provider unreachable" while a tile host's breaker is open, /metrics
// shows its state and events, and both come back with the provider.
TEST(ServeLimits, AnOpenBreakerShowsInHealthAndMetrics) {
  TileServer tiles;
  tiles.Inject(Fault::Hang);
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--timeout", "0.5",
                        "--retries", "0", "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  EXPECT_EQ(TimedGet(server.port(), "/health").status, 200);
  for (int i = 0; i < 10 && server.Log().find("in a row failed") == std::string::npos; ++i) {
    const std::string west = std::to_string(4.40 + 0.01 * i);
    TimedGet(server.port(), GetMapPath("sat", west + ",51.80," + west + "1,51.81", 16, 16));
  }
  ASSERT_TRUE(server.WaitForLog("in a row failed", 1)) << server.Log();
  const Timed unwell = TimedGet(server.port(), "/health");
  EXPECT_EQ(unwell.status, 503);
  EXPECT_EQ(unwell.body, "provider unreachable\n");
  EXPECT_EQ(Header(unwell, "Cache-Control"), "no-store");
  const std::string open = TimedGet(server.port(), "/metrics").body;
  EXPECT_TRUE(std::regex_search(open, std::regex("\nvelkor_provider_breaker_state\\{host=\"" +
                                                 tiles.Address() + "\"\\} 1\n")))
      << open;
  EXPECT_NE(open.find("velkor_provider_breaker_events_total{event=\"opened\"} 1\n"),
            std::string::npos);

  // Back: once the cool-down is over /health is well again, so that
  // traffic comes, and the first map's tiles are the trial that closes it.
  tiles.Inject(Fault::None);
  bool well = false;
  for (const auto start = Clock::now(); !well && Clock::now() - start < 15s;) {
    well = TimedGet(server.port(), "/health").status == 200;
    if (!well) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(well);
  EXPECT_EQ(TimedGet(server.port(), GetMapPath("sat", "6.40,51.80,6.41,51.81", 16, 16)).status,
            200);
  const std::string closed = TimedGet(server.port(), "/metrics").body;
  EXPECT_NE(closed.find("velkor_provider_breaker_events_total{event=\"closed\"} 1\n"),
            std::string::npos)
      << closed;
  EXPECT_TRUE(std::regex_search(closed, std::regex("\nvelkor_provider_breaker_state\\{host=\"" +
                                                   tiles.Address() + "\"\\} 0\n")))
      << closed;
}

}  // namespace
}  // namespace velkor::serve::test

namespace velkor::serve::test {
namespace {

// A tile in EPSG:3857 is made of rows on the workers: against a provider
// that never answers, the rows not started by the deadline are never made,
// and those started have their downloads cancelled there (or end with
// their tiles' --timeout, whichever comes first); the client has its
// answer by then, and the server answers the rest at once.
TEST(ServeLimits, AWebMercatorTileEndsByItsDeadlineAndOneTileTimeOut) {
  constexpr double kDeadline = 2, kTileTimeout = 1;
  TileServer tiles;
  tiles.Inject(Fault::Hang);
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--threads", "2",
                        "--request-timeout", "2", "--timeout", "1", "--retries", "0", "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  const Timed got = TimedGet(server.port(), "/tiles/sat/12/2098/1356.png");
  EXPECT_TRUE(got.status == 504 || got.status == 502) << got.status << " " << got.body;
  EXPECT_LT(got.seconds, kDeadline + kTileTimeout + 1.5);
  EXPECT_EQ(got.body.find("127.0.0.1"), std::string::npos) << got.body;
  const Timed health = TimedGet(server.port(), "/health");
  EXPECT_LT(health.seconds, 1.0);
}

}  // namespace
}  // namespace velkor::serve::test

namespace velkor::serve::test {
namespace {

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit) {
  for (const auto start = Clock::now(); Clock::now() - start < limit;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

bool MetricsHave(int port, const std::string& line) {
  return TimedGet(port, "/metrics").body.find("\n" + line + "\n") != std::string::npos;
}

// A hung tile would hold its download for --timeout times 1 + --retries: 4
// minutes. The bounds below are far within that, and far past the deadline.
constexpr auto kLetGoWithin = 30s;

// Once a map gave up on a provider that never answers: the provider sees
// every connection closed, no map runs on, and a map from memory is made
// at once. Returns the seconds until the last connection closed.
double ExpectLetGo(const ServerProcess& server, const TileServer& tiles, const std::string& warm) {
  const auto start = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return tiles.Hanging() == 0; }, kLetGoWithin))
      << tiles.Hanging() << " connections still held";
  const double closed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(
      WaitFor([&] { return MetricsHave(server.port(), "velkor_maps_running 0"); }, kLetGoWithin));
  const Timed fromMemory = TimedGet(server.port(), warm);
  EXPECT_EQ(fromMemory.status, 200);
  EXPECT_LT(fromMemory.seconds, 2.0);
  return closed;
}

// Maps that gave up count nothing against the provider.
void ExpectNothingCountedAgainstTheProvider(const std::string& metrics) {
  EXPECT_NE(metrics.find("velkor_tiles_not_had_total{reason=\"failed\"} 0\n"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("velkor_provider_breaker_events_total{event=\"opened\"} 0\n"),
            std::string::npos)
      << metrics;
}

// Maps past their deadline against a provider that accepts and never
// answers: each client has its 504, and soon after the provider sees every
// connection of the server closed, no map runs on, the server's workers
// make a map from memory at once, and the breaker heard of no failure.
TEST(ServeLimits, AMapPastItsDeadlineLetsGoOfTheProvider) {
  TileServer tiles;
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--threads", "2",
                        "--request-timeout", "2", "--timeout", "60", "--retries", "3", "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  const std::string warm = GetMapPath("map", "4.40,51.80,4.41,51.81", 16, 16);
  ASSERT_EQ(TimedGet(server.port(), warm).status, 200);
  tiles.Inject(Fault::Hang);
  struct Case {
    const char* name;
    std::vector<std::string> targets;  // asked for at once
  };
  const Case cases[] = {
      {"a map in degrees", {GetMapPath("map", "6.40,51.80,6.48,51.801", 64, 16)}},
      {"a tile in EPSG:3857, of rows", {"/tiles/sat/12/2098/1356.png"}},
      {"more maps than workers",
       {GetMapPath("map", "8.40,51.80,8.41,51.81", 16, 16),
        GetMapPath("map", "10.40,51.80,10.41,51.81", 16, 16),
        GetMapPath("sat", "12.40,51.80,12.41,51.81", 16, 16),
        GetMapPath("sat", "14.40,51.80,14.41,51.81", 16, 16)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int closedBefore = tiles.HangsClosedByClient();
    const int askedBefore = tiles.RequestCount();
    std::vector<std::future<Timed>> calls;
    for (const std::string& target : c.targets) {
      calls.push_back(
          std::async(std::launch::async, [&, target] { return TimedGet(server.port(), target); }));
    }
    for (auto& call : calls) EXPECT_EQ(call.get().status, 504);
    EXPECT_GT(tiles.RequestCount(), askedBefore);
    const double closedAfter = ExpectLetGo(server, tiles, warm);
    std::cout << "figures: " << c.name << ": the provider's last connection closed " << closedAfter
              << " s after the last 504\n";
    EXPECT_EQ(tiles.HangsClosedByClient() - closedBefore, tiles.RequestCount() - askedBefore);
  }
  const std::string metrics = TimedGet(server.port(), "/metrics").body;
  ExpectNothingCountedAgainstTheProvider(metrics);
  EXPECT_EQ(metrics.find("velkor_tiles_not_had_total{reason=\"cancelled\"} 0\n"), std::string::npos)
      << metrics;
  EXPECT_EQ(TimedGet(server.port(), "/health").status, 200);
  // Nothing waits for the provider any more: the stop takes no time.
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  EXPECT_NE(server.Log().find("velkor-serve: stopped\n"), std::string::npos) << server.Log();
}

// Two maps share tiles that the provider answers slowly; the first also
// waits for tiles that it never answers. The first's deadline passes: its
// own downloads end, while the shared ones go on for the second, which is
// made from the one request the provider saw for each of them.
TEST(ServeLimits, ATileThatALiveMapWaitsForIsNotCancelled) {
  TileServer tiles;
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--threads", "2",
                        "--request-timeout", "4", "--timeout", "60", "--retries", "3",
                        "--memory-cache", "0", "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  // Four tiles each, two of them the same (nothing is kept between maps).
  const std::string first = GetMapPath("map", "4.40,51.80,4.48,51.801", 1024, 16);
  const std::string second = GetMapPath("map", "4.45,51.80,4.53,51.801", 1024, 16);
  ASSERT_EQ(TimedGet(server.port(), first).status, 200);
  const std::vector<std::string> firstTiles = tiles.Urls();
  ASSERT_EQ(TimedGet(server.port(), second).status, 200);
  std::vector<std::string> sharedTiles, firstOnly;
  for (const std::string& url : firstTiles) {
    (tiles.RequestCount(url) == 2 ? sharedTiles : firstOnly).push_back(url);
  }
  ASSERT_FALSE(sharedTiles.empty());
  ASSERT_FALSE(firstOnly.empty());

  // The shared tiles come past the first map's deadline and within the
  // second's, which starts two seconds later.
  tiles.SetSlowness(5s);
  for (const std::string& url : sharedTiles) tiles.Inject(Fault::Slow, url);
  for (const std::string& url : firstOnly) tiles.Inject(Fault::Hang, url);
  auto firstCall = std::async(std::launch::async, [&] { return TimedGet(server.port(), first); });
  ASSERT_TRUE(WaitFor([&] { return tiles.Hanging() == static_cast<int>(firstOnly.size()); }, 10s));
  std::this_thread::sleep_for(2s);
  auto secondCall = std::async(std::launch::async, [&] { return TimedGet(server.port(), second); });
  EXPECT_EQ(firstCall.get().status, 504);
  EXPECT_TRUE(WaitFor([&] { return tiles.Hanging() == 0; }, kLetGoWithin));
  EXPECT_EQ(tiles.HangsClosedByClient(), static_cast<int>(firstOnly.size()));
  const Timed made = secondCall.get();
  EXPECT_EQ(made.status, 200) << made.body;
  for (const std::string& url : sharedTiles) EXPECT_EQ(tiles.RequestCount(url), 3) << url;
  const std::string metrics = TimedGet(server.port(), "/metrics").body;
  EXPECT_NE(metrics.find("velkor_tiles_not_had_total{reason=\"cancelled\"} " +
                         std::to_string(firstOnly.size()) + "\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("velkor_tiles_not_had_total{reason=\"failed\"} 0\n"), std::string::npos)
      << metrics;
}

// Clients that close their connection while their map waits for a provider
// that never answers, long before the map's deadline: the map leaves the
// queue, or ends its downloads, at once; the access log has 499 for each,
// as nginx writes it, and the metrics count them.
TEST(ServeLimits, AClientThatClosesLetsGoOfItsMap) {
  TileServer tiles;
  host::test::TempDir scratch;
  const std::string accessLog = (scratch / "access.log").string();
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--threads", "1",
                        "--request-timeout", "300", "--timeout", "60", "--retries", "3",
                        "--access-log", accessLog});
  ASSERT_TRUE(server.started()) << server.Log();
  const std::string warm = GetMapPath("map", "4.40,51.80,4.41,51.81", 16, 16);
  ASSERT_EQ(TimedGet(server.port(), warm).status, 200);
  tiles.Inject(Fault::Hang);
  const auto open = [&](const std::string& target) {
    const int fd = Connect(server.port());
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    return fd;
  };
  struct Case {
    const char* name;
    std::string target;
    bool behindAnother;  // queued behind a map that holds the one worker
  };
  const Case cases[] = {
      {"a map in degrees", GetMapPath("map", "6.40,51.80,6.48,51.801", 64, 16), false},
      {"a tile in EPSG:3857, of rows", "/tiles/sat/12/2098/1356.png", false},
      {"a map in the queue", GetMapPath("sat", "8.40,51.80,8.41,51.81", 16, 16), true},
  };
  int closed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int hangingBefore = tiles.Hanging();
    int first = -1;
    if (c.behindAnother) {
      first = open(GetMapPath("map", "10.40,51.80,10.41,51.81", 16, 16));
      ASSERT_TRUE(WaitFor([&] { return tiles.Hanging() > hangingBefore; }, 10s));
    }
    const int fd = open(c.target);
    if (c.behindAnother) {
      ASSERT_TRUE(WaitFor([&] { return MetricsHave(server.port(), "velkor_maps_queued 1"); }, 10s));
    } else {
      ASSERT_TRUE(WaitFor([&] { return tiles.Hanging() > hangingBefore; }, 10s));
    }
    close(fd);
    ++closed;
    if (c.behindAnother) {
      // It left the queue; the first map holds the worker still.
      EXPECT_TRUE(WaitFor([&] { return MetricsHave(server.port(), "velkor_maps_queued 0"); }, 10s));
      EXPECT_TRUE(MetricsHave(server.port(), "velkor_maps_running 1"));
      close(first);
      ++closed;
    }
    const double closedAfter = ExpectLetGo(server, tiles, warm);
    std::cout << "figures: " << c.name << ": the provider's last connection closed " << closedAfter
              << " s after the client closed\n";
  }
  const std::string metrics = TimedGet(server.port(), "/metrics").body;
  EXPECT_NE(metrics.find("velkor_maps_not_made_total{reason=\"client_closed\"} " +
                         std::to_string(closed) + "\n"),
            std::string::npos)
      << metrics;
  ExpectNothingCountedAgainstTheProvider(metrics);
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  std::ifstream logFile(accessLog);
  int logged499 = 0;
  for (std::string line; std::getline(logFile, line);) {
    if (line.find("\" 499 0 ") != std::string::npos) ++logged499;
  }
  EXPECT_EQ(logged499, closed);
}

}  // namespace
}  // namespace velkor::serve::test
