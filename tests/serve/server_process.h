// velkor-serve started as its own process on a free loopback port, the way
// a user starts it; its port read from its --port-file, its stderr (the
// start line and the access log) collected as it comes. Stopped with
// SIGTERM when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "tool_runner.h"

namespace velkor::serve::test {

class ServerProcess {
 public:
  // extraArgs after "--listen 127.0.0.1:0 --port-file FILE". Waits for the
  // port file.
  explicit ServerProcess(const std::vector<std::string>& extraArgs = {});
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // SIGTERM, then waits (bounded) for the exit. The exit status, or -1 if
  // killed by a signal or the time limit.
  int Stop(double timeLimitSeconds = 20);
  // Waits for an exit that something else brought about; SIGKILL past the
  // time limit. As Stop returns.
  int WaitForExit(double timeLimitSeconds);

  // Everything it wrote to stderr so far.
  std::string Log() const;
  // Waits until the log holds text (or the time is up).
  bool WaitForLog(const std::string& text, double seconds = 10) const;

 private:
  host::test::TempDir scratch_;
  pid_t pid_ = -1;
  int port_ = 0;
  int exitCode_ = -1;
  bool exited_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string log_;
};

// A fixture whose tests share one server: the suite's SetUpTestSuite calls
// Start with its arguments, and the server stops after the suite's last
// test. Base is testing::Test, or testing::TestWithParam for a table.
template <typename Base = testing::Test>
class WithSuiteServer : public Base {
 protected:
  static void Start(const std::vector<std::string>& args) {
    server_ = std::make_unique<ServerProcess>(args);
    ASSERT_TRUE(server_->started()) << server_->Log();
  }
  static void TearDownTestSuite() { server_.reset(); }
  static int port() { return server_->port(); }
  inline static std::unique_ptr<ServerProcess> server_;
};

// The path of a WMS 1.3.0 GetMap of a PNG in CRS:84 (longitude first):
// layers comma-separated, each in its default style; more is appended.
std::string GetMapPath(const std::string& layers, const std::string& bbox, int width, int height,
                       const std::string& more = "");

// Sends text to a loopback port as it is and returns all that the server
// answers until it closes the connection.
std::string Exchange(int port, const std::string& text);

// A loopback connection, from source address `from` (any 127/8 address);
// -1 if none.
int Connect(int port, const char* from = nullptr);
// All of text, or false.
bool SendAll(int fd, const std::string& text);

// Exit status (-1: killed by a signal or the time limit) and output.
using Finished = host::test::ToolRun;

// Runs velkor-serve with args to its end (for options that exit at once).
Finished RunServeToExit(const std::vector<std::string>& args, double timeLimitSeconds = 20);

}  // namespace velkor::serve::test
