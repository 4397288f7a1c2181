// velkor-serve's downloads from a provider that misbehaves, through the
// real tool: --timeout and --retries bound each tile, and after a run of
// time-outs the host's breaker fails its tiles at once and the log says so.
#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server_process.h"
#include "tile_server.h"

namespace velkor::serve::test {
namespace {

using host::test::Fault;
using host::test::TileServer;

std::string SmallMap(int n) {
  // A corner of the sample area, a little further east each time.
  const std::string west = std::to_string(4.40 + 0.01 * n);
  const std::string east = std::to_string(4.41 + 0.01 * n);
  return GetMapPath("sat", west + ",51.80," + east + ",51.81", 16, 16);
}

TEST(ServeProvider, AHungProviderOpensTheBreakerAndItsTilesFailAtOnce) {
  TileServer tiles;
  tiles.Inject(Fault::Hang);
  ServerProcess server({"--source", "http", "--connect-to", tiles.Address(), "--timeout", "0.5",
                        "--retries", "0", "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  httplib::Client client("127.0.0.1", server.port());
  // Far less than the 10 s a transfer gets without --timeout.
  client.set_read_timeout(5);

  const std::string opened = tiles.Address() +
                             ": 5 connections in a row failed or timed out (the last: Operation "
                             "timed out after ";
  int maps = 0;
  for (; maps < 10 && server.Log().find(opened) == std::string::npos; ++maps) {
    const auto res = client.Get(SmallMap(maps).c_str());
    ASSERT_TRUE(res) << "map " << maps << " got no answer in time";
    EXPECT_EQ(res->status, 502);
  }
  ASSERT_TRUE(server.WaitForLog(opened, 1)) << server.Log();
  EXPECT_NE(server.Log().find("its tiles fail at once for 10 s, then one is tried again"),
            std::string::npos)
      << server.Log();

  // Now no request reaches the provider, and the map fails at once.
  const int asked = tiles.RequestCount();
  const auto res = client.Get(SmallMap(maps).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(tiles.RequestCount(), asked);
}

TEST(ServeProvider, TimeoutAndRetriesOnTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--source", "http", "--timeout", "0"}, "--timeout: expected seconds, up to 3600, got '0'"},
      {{"--source", "http", "--timeout", "soon"}, "--timeout: expected seconds"},
      {{"--source", "http", "--retries", "11"}, "--retries: expected 0 to 10, got '11'"},
      {{"--timeout", "5"}, "--timeout needs --source http"},
      {{"--retries", "2"}, "--retries needs --source http"},
  };
  for (const Case& c : cases) {
    const Finished run = RunServeToExit(c.args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  const Finished help = RunServeToExit({"--help"});
  for (const char* option : {"--timeout S", "--retries N", "fail at once for 10 s"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace velkor::serve::test
