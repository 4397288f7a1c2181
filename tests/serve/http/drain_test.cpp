// velkor-serve's stop as a process sees it: with --drain it serves on after
// the signal with /health at 503, then stops accepting, finishes what is in
// flight and exits 0; without it, or at a second signal, it stops at once.
#include <httplib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"
#include "tile_server.h"

namespace velkor::serve::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using host::test::Fault;
using host::test::TileServer;

constexpr char kDrainingLine[] = "draining for";

httplib::Result Get(int port, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  return client.Get(target.c_str());
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ServeDrain, ServesOnWithHealthAt503ThenFinishesWhatIsInFlightAndExits0) {
  constexpr int kDrain = 2;
  // Each tile takes two seconds once the drain began, one transfer at a
  // time: a map of a few new tiles is still in flight when the drain ends.
  TileServer tiles;
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--jobs", "1",
                        "--threads", "2", "--drain", std::to_string(kDrain)});
  ASSERT_TRUE(server.started()) << server.Log();
  const std::string known = GetMapPath("map", "4.4,51.8,4.41,51.81", 32, 32);
  const auto before = Get(server.port(), known);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status, 200) << before->body;
  const auto healthy = Get(server.port(), "/health");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->status, 200);

  const auto signalled = Clock::now();
  kill(server.pid(), SIGTERM);
  ASSERT_TRUE(server.WaitForLog(kDrainingLine)) << server.Log();
  tiles.Inject(Fault::Slow);
  const int tilesBefore = tiles.RequestCount();
  auto slow = std::async(std::launch::async, [&] {
    return Get(server.port(), GetMapPath("map", "4.6,51.8,4.64,51.84", 64, 64));
  });

  // What a balancer's probe may send, each on a connection of its own.
  struct Probe {
    const char* name;
    std::string request;
    bool body;
  };
  const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const Probe probes[] = {
      {"plain", "GET /health" + head + "\r\n", true},
      {"with a query", "GET /health?full=1&x=%00" + head + "\r\n", true},
      {"HEAD", "HEAD /health" + head + "\r\n", false},
      {"with a body", "GET /health" + head + "Content-Length: 5\r\n\r\nhello", true},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.name);
    const std::string answer = Exchange(server.port(), p.request);
    EXPECT_EQ(answer.compare(0, 13, "HTTP/1.1 503 "), 0) << answer;
    EXPECT_NE(answer.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << answer;
    const std::size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(end + 4), p.body ? "shutting down\n" : "") << answer;
  }
  // Another method is still refused as such, not taken for a probe.
  const std::string post =
      Exchange(server.port(), "POST /health" + head + "Content-Length: 2\r\n\r\nok");
  EXPECT_EQ(post.compare(0, 13, "HTTP/1.1 405 "), 0) << post;

  // Maps are served as before, each answer closing its connection so that
  // no client stays on this instance.
  const auto during = Get(server.port(), known);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->status, 200);
  EXPECT_EQ(during->body, before->body);
  EXPECT_EQ(during->get_header_value("Connection"), "close");
  EXPECT_EQ(Get(server.port(), "/health")->get_header_value("Connection"), "close");

  // The drain ends by itself with the slow map in flight; from then on a
  // new connection is refused while that map is finished.
  ASSERT_TRUE(server.WaitForLog("drained 2 s: finishing 1 request(s) in flight", kDrain + 10))
      << server.Log();
  bool refused = false;
  for (const auto start = Clock::now(); !refused && SecondsSince(start) < 5;) {
    refused = !Get(server.port(), "/health");
    if (!refused) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout)
      << "the map was not in flight across the drain's end; tiles asked: "
      << tiles.RequestCount() - tilesBefore;
  const auto finished = slow.get();
  ASSERT_TRUE(finished) << server.Log();
  EXPECT_EQ(finished->status, 200) << finished->body;
  EXPECT_EQ(finished->get_header_value("Content-Type"), "image/png");

  EXPECT_EQ(server.WaitForExit(kDrain + 15), 0) << server.Log();
  const double took = SecondsSince(signalled);
  EXPECT_GE(took, kDrain);
  // The drain, then at most the bounded wait for what is in flight.
  EXPECT_LT(took, kDrain + 10 + 3);
  EXPECT_NE(server.Log().find("velkor-serve: stopped"), std::string::npos) << server.Log();
}

// Which signals end a run, and what the log says of them. The time limits
// are far below any drain given, far above a prompt stop.
TEST(ServeDrain, SignalsStopAtOnceWithoutADrainAndASecondCutsItShort) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<int> signals;
    const char* says;
  };
  const Case cases[] = {
      {"no drain", {}, {SIGTERM}, "SIGTERM: finishing 0 request(s) in flight"},
      {"no drain, SIGINT", {}, {SIGINT}, "SIGINT: finishing 0 request(s) in flight"},
      // Nothing runs, so nothing is cut: the front still closes its
      // connections in its own time.
      {"no time to stop", {"--stop-timeout", "0"}, {SIGTERM}, "SIGTERM: finishing 0 request(s)"},
      {"Ctrl-C twice", {"--drain", "3600"}, {SIGINT, SIGINT}, "SIGINT again: finishing"},
      {"SIGTERM then SIGINT", {"--drain", "3600"}, {SIGTERM, SIGINT}, "SIGINT again: finishing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--threads", "1", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerProcess server(args);
    ASSERT_TRUE(server.started()) << server.Log();
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      kill(server.pid(), c.signals[i]);
      if (i + 1 < c.signals.size()) {
        ASSERT_TRUE(server.WaitForLog(kDrainingLine)) << server.Log();
        const auto health = Get(server.port(), "/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 503);
      }
    }
    EXPECT_EQ(server.WaitForExit(15), 0) << server.Log();
    EXPECT_NE(server.Log().find(c.says), std::string::npos) << server.Log();
    EXPECT_EQ(server.Log().find(kDrainingLine) != std::string::npos, c.signals.size() > 1)
        << server.Log();
  }
}

}  // namespace
}  // namespace velkor::serve::test
