// The breaker per tile host: it opens on a run of failed connections or
// time-outs to one host and no other; a render's stays open, a server's
// lets one trial through after its cool-down and closes when the host
// answers; shared by sources on many threads, it opens once and says so
// once (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/sources/host_breaker.h"
#include "host/sources/http_fetcher.h"
#include "tile_server.h"

namespace velkor::host {
namespace {

using namespace std::chrono_literals;
using Admission = HostBreaker::Admission;
using Clock = HostBreaker::Clock;

Admission AdmitAt(HostBreaker& breaker, const std::string& host, Clock::time_point at) {
  std::string why;
  return breaker.Admit(host, why, at);
}

TEST(HostBreaker, OpensOnARunOfFailuresToOneHostAndStaysOpenForARender) {
  HostBreaker breaker(3, HostBreaker::kForever);
  const Clock::time_point t0 = Clock::now();
  // An answer between failures ends their run.
  EXPECT_FALSE(breaker.Unreachable("a:80", "refused", t0));
  EXPECT_FALSE(breaker.Unreachable("a:80", "refused", t0));
  EXPECT_FALSE(breaker.Reached("a:80"));
  EXPECT_FALSE(breaker.Unreachable("a:80", "refused", t0));
  EXPECT_FALSE(breaker.Unreachable("a:80", "refused", t0));
  EXPECT_FALSE(breaker.Unreachable("b:80", "timed out", t0));  // another host's run
  EXPECT_EQ(AdmitAt(breaker, "a:80", t0), Admission::Go);
  EXPECT_FALSE(breaker.Open(t0));

  const std::optional<std::string> line = breaker.Unreachable("a:80", "timed out", t0);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "a:80: 3 connections in a row failed or timed out (the last: timed out); its "
            "remaining tiles fail at once");
  // Said once: later failures of the open host add nothing.
  EXPECT_FALSE(breaker.Unreachable("a:80", "timed out", t0));
  std::string why;
  EXPECT_EQ(breaker.Admit("a:80", why, t0 + 1000h), Admission::Refused);
  EXPECT_EQ(why, "not fetched: a:80 is unreachable (4 connections in a row failed or timed out)");
  EXPECT_TRUE(breaker.Refuses("a:80", why, t0 + 1000h));
  EXPECT_EQ(AdmitAt(breaker, "b:80", t0), Admission::Go);
  EXPECT_TRUE(breaker.Open(t0 + 1000h));

  const HostBreaker::Stats stats = breaker.Snapshot(t0);
  EXPECT_EQ(stats.hostsOpen, 1u);
  EXPECT_EQ(stats.opened, 1u);
  EXPECT_EQ(stats.refused, 2u);
  ASSERT_EQ(stats.hosts.size(), 2u);
  EXPECT_EQ(stats.hosts[0].host, "a:80");
  EXPECT_EQ(stats.hosts[0].state, HostBreaker::State::Open);
  EXPECT_EQ(stats.hosts[0].lastCause, "timed out");
  EXPECT_EQ(stats.hosts[1].state, HostBreaker::State::Closed);
  EXPECT_EQ(stats.hosts[1].failuresInARow, 1);
}

// A server's breaker: open for its cool-down, then one trial while the
// others wait; a failed trial opens it for another cool-down, one that
// reaches the host closes it.
TEST(HostBreaker, AfterItsCoolDownOneTrialDecides) {
  HostBreaker breaker(2, 10s);
  const Clock::time_point t0 = Clock::now();
  breaker.Unreachable("h:80", "refused", t0);
  const std::optional<std::string> opened = breaker.Unreachable("h:80", "refused", t0);
  ASSERT_TRUE(opened);
  EXPECT_NE(opened->find("its tiles fail at once for 10 s, then one is tried again"),
            std::string::npos)
      << *opened;
  std::string why;
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 9s), Admission::Refused);
  EXPECT_TRUE(breaker.Open(t0 + 9s));
  // The cool-down over, /health says so, so that traffic brings the trial.
  EXPECT_FALSE(breaker.Open(t0 + 11s));
  EXPECT_FALSE(breaker.Refuses("h:80", why, t0 + 11s));

  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 11s), Admission::Go);  // the trial
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 12s), Admission::Wait);
  EXPECT_FALSE(breaker.Refuses("h:80", why, t0 + 12s));
  EXPECT_FALSE(breaker.Unreachable("h:80", "refused", t0 + 13s));  // it failed
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 14s), Admission::Refused);
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 22s), Admission::Refused);
  EXPECT_TRUE(breaker.Open(t0 + 22s));

  // A trial that is never heard of again (cut, abandoned) blocks no longer
  // than a cool-down.
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 24s), Admission::Go);
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 33s), Admission::Wait);
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 35s), Admission::Go);
  // One that nobody wanted any more (cancelled) leaves the next to be the
  // trial at once.
  breaker.Abandoned("h:80", t0 + 35s);
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 35s), Admission::Go);
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 35s), Admission::Wait);

  const std::optional<std::string> closed = breaker.Reached("h:80");
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, "h:80 answers again; its tiles are fetched again");
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 35s), Admission::Go);
  EXPECT_FALSE(breaker.Open(t0 + 35s));
  const HostBreaker::Stats stats = breaker.Snapshot(t0 + 35s);
  EXPECT_EQ(stats.opened, 1u);
  EXPECT_EQ(stats.closed, 1u);
  EXPECT_EQ(stats.hostsOpen, 0u);
  // Its run starts again from nothing.
  EXPECT_FALSE(breaker.Unreachable("h:80", "refused", t0 + 36s));
  EXPECT_EQ(AdmitAt(breaker, "h:80", t0 + 36s), Admission::Go);
}

// Threads that admit and report for a few hosts at once: every opening and
// closing is told exactly once, and the counts agree with what was told.
TEST(HostBreaker, ManyThreadsAtOnce) {
  HostBreaker breaker(3, 1ms);
  std::atomic<int> openings{0}, closings{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        const std::string host = "h" + std::to_string((i + t) % 3) + ":80";
        std::string why;
        const bool go = breaker.Admit(host, why) == Admission::Go;
        if (i % 7 == t % 7 && go) {
          if (breaker.Reached(host)) ++closings;
        } else if (breaker.Unreachable(host, "refused")) {
          ++openings;
        }
        if (i % 100 == 0) {
          breaker.Open();
          breaker.Snapshot();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const HostBreaker::Stats stats = breaker.Snapshot();
  EXPECT_GT(openings.load(), 0);
  EXPECT_EQ(stats.opened, static_cast<std::uint64_t>(openings.load()));
  EXPECT_EQ(stats.closed, static_cast<std::uint64_t>(closings.load()));
  std::size_t stillOpen = 0;
  for (const HostBreaker::HostStats& host : stats.hosts) {
    stillOpen += host.state != HostBreaker::State::Closed;
  }
  EXPECT_EQ(stats.opened - stats.closed, stillOpen);
}

std::vector<std::string> NineUrls() {
  std::vector<std::string> urls;
  for (int i = 0; i < 9; ++i) {
    urls.push_back("http://tile" + std::to_string(1 + i % 4) +
                   ".velkor.example/?x1=" + std::to_string(-147456 + 2048 * (i % 3)) +
                   "&y1=" + std::to_string(5844992 + 2048 * (i / 3)) + "&z=2048&s=1&l=1");
  }
  return urls;
}

// Notices, kept for the test to read, from any thread.
struct Notices {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::string> taken;
    taken.swap(lines);
    return taken;
  }
};

// Two sources, as a render's strips and a server's requests are, from
// threads at once, with nothing listening: the one breaker opens once, says
// so once, and every tile fails, most of them at once.
TEST(HostBreaker, SharedBySourcesOnManyThreads) {
  std::string address;
  {
    test::TileServer server;
    address = server.Address();
  }
  Notices notices;
  HttpOptions options;
  options.connectTo = address;
  options.jobs = 2;
  options.retries = 0;
  options.breaker = std::make_shared<HostBreaker>(3, HostBreaker::kForever);
  options.notice = notices.Sink();
  const HttpTileSource first(options), second(options);
  const std::vector<std::string> urls = NineUrls();
  std::atomic<int> failed{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<FetchedTile> tiles;
      std::string error;
      if (!(t % 2 ? first : second).Fetch(urls, tiles, error, nullptr, nullptr)) return;
      for (const FetchedTile& tile : tiles) {
        failed += tile.state == TileState::Failed;
        refused += tile.reason.rfind("not fetched: " + address + " is unreachable", 0) == 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 8 * 9);
  EXPECT_GT(refused.load(), 8 * 9 / 2);
  const std::vector<std::string> lines = notices.Taken();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(address + ": 3 connections in a row failed or timed out", 0), 0u)
      << lines[0];
  EXPECT_EQ(options.breaker->Snapshot().opened, 1u);
}

// A server's breaker through real transfers: a hung host opens it, its
// tiles then fail without a request, and once the host answers again the
// first fetch after the cool-down gets every tile and closes it.
TEST(HostBreaker, OpensOnAHungHostAndClosesWhenItAnswers) {
  test::TileServer server;
  server.Inject(test::Fault::Hang);
  Notices notices;
  HttpOptions options;
  options.connectTo = server.Address();
  options.jobs = 4;
  options.retries = 0;
  options.timeoutMs = 300;
  options.breaker = std::make_shared<HostBreaker>(2, 1s);
  options.notice = notices.Sink();
  const HttpTileSource source(options);
  const std::vector<std::string> urls = NineUrls();
  std::vector<FetchedTile> tiles;
  std::string error;

  ASSERT_TRUE(source.Fetch(urls, tiles, error, nullptr, nullptr)) << error;
  for (const FetchedTile& tile : tiles) EXPECT_EQ(tile.state, TileState::Failed);
  // The tiles that waited for a transfer when the breaker opened asked
  // nothing (which transfers ended first decides how many had started).
  const int asked = server.RequestCount();
  EXPECT_LT(asked, 9);
  EXPECT_TRUE(options.breaker->Open());
  std::vector<std::string> lines = notices.Taken();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("its tiles fail at once for 1 s"), std::string::npos) << lines[0];

  ASSERT_TRUE(source.Fetch(urls, tiles, error, nullptr, nullptr)) << error;
  for (const FetchedTile& tile : tiles) {
    EXPECT_EQ(tile.reason.rfind("not fetched: " + server.Address() + " is unreachable", 0), 0u)
        << tile.reason;
  }
  EXPECT_EQ(server.RequestCount(), asked);

  server.Inject(test::Fault::None);
  std::this_thread::sleep_for(1100ms);
  EXPECT_FALSE(options.breaker->Open());
  ASSERT_TRUE(source.Fetch(urls, tiles, error, nullptr, nullptr)) << error;
  for (const FetchedTile& tile : tiles) EXPECT_EQ(tile.state, TileState::Here) << tile.reason;
  lines = notices.Taken();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], server.Address() + " answers again; its tiles are fetched again");
  EXPECT_EQ(options.breaker->Snapshot().closed, 1u);
}

}  // namespace
}  // namespace velkor::host
