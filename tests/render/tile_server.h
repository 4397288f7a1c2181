// A tile server on 127.0.0.1 for the tool's HTTP path: it serves the
// synthetic service's answers, or misbehaves in one chosen way.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace velkor::render::test {

enum class ServerMode {
  Tiles,             // the synthetic tiles
  FirstAttempt503,   // 503 with Retry-After: 1 the first time each tile is asked for
  Always503,         // 503 every time
  NotFound,          // 404 for every tile
  NotAnImage,        // 200 with an HTML page
  WrongSize,         // 200 with a 128 x 128 PNG
  FirstAttemptSlow,  // the first answer for each tile waits a second
};

class TileServer {
 public:
  explicit TileServer(ServerMode mode = ServerMode::Tiles);
  ~TileServer();

  // "127.0.0.1:PORT", the value of --connect-to.
  std::string Address() const;
  int RequestCount() const { return requests_; }
  // Every Host and User-Agent header seen, in order.
  std::vector<std::string> Hosts() const;
  std::vector<std::string> UserAgents() const;

  void Stop();

 private:
  const ServerMode mode_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::set<std::string> seen_;
  std::vector<std::string> hosts_;
  std::vector<std::string> userAgents_;
};

}  // namespace velkor::render::test
