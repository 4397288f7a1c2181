// A tile server on 127.0.0.1 for the tool's HTTP path: it answers with the
// synthetic service's tiles, and with the faults of real servers on the
// tiles a test chooses. It speaks plain HTTP/1.1 on its own sockets (keep-
// alive, one thread a connection), so that it can also reset a connection
// or cut a body short, which a server library hides.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velkor::host::test {

enum class Fault {
  None,             // the synthetic tile
  NotFound,         // 404
  Gone,             // 410
  NoContent,        // 204, no body
  ServerError,      // 500
  Busy,             // 503 with Retry-After: 1
  TooManyRequests,  // 429 with Retry-After: 1
  Reset,            // the connection reset once the request is read
  CutShort,         // 200 and the tile's length, then half the tile and the end
  Slow,             // the tile after two seconds (SetSlowness)
  Hang,             // reads the request and never answers (until Stop or the client goes)
  Html,             // 200 with an HTML page
  Empty,            // 200 with an empty body
  WrongSize,        // 200 with a 128 x 128 PNG
  // Tiles as some providers send them, each a real PNG of 256 x 256:
  ClearPng,        // RGBA, alpha 0 everywhere (colour black)
  HalfClearPng,    // RGBA, the left half alpha 0, the right half opaque
  TranslucentPng,  // RGBA, 64,0,192 at alpha 128 everywhere
  DeepPng,         // 16-bit RGB, 80,90,180 at 16 bits (v * 257) everywhere
};

class TileServer {
 public:
  TileServer();
  TileServer(const TileServer&) = delete;
  TileServer& operator=(const TileServer&) = delete;
  ~TileServer();

  // From now on url ("http://HOST/?..."; empty: every tile) answers with fault
  // for its first `times` requests (all of them if times < 0), counting the
  // requests that came before. A later rule for the same URL wins; a rule for
  // one URL wins over one for every tile.
  void Inject(Fault fault, const std::string& url = {}, int times = -1);

  // From now on url answers status (a 3xx) with Location: location, before
  // any fault. url need not be a tile's: a redirect's target may redirect
  // in turn.
  void Redirect(const std::string& url, const std::string& location, int status = 302);

  // How long Slow waits before it answers.
  void SetSlowness(std::chrono::milliseconds delay);

  // "127.0.0.1:PORT", the value of --connect-to.
  std::string Address() const;
  int RequestCount() const;
  int RequestCount(const std::string& url) const;
  // Requests that Hang holds now: read, unanswered, their clients still
  // connected. And how many of those the clients closed.
  int Hanging() const;
  int HangsClosedByClient() const;
  // Every tile URL asked for, each once, sorted.
  std::vector<std::string> Urls() const;
  // Every Host and User-Agent header seen, in order.
  std::vector<std::string> Hosts() const;
  std::vector<std::string> UserAgents() const;

  // Closes the port and every connection; waits for the threads.
  void Stop();

 private:
  struct Rule {
    Fault fault;
    std::string url;
    int times;
  };

  void AcceptLoop();
  void ServeConnection(int fd);
  // false when the answer ended the connection.
  bool Answer(int fd, const std::string& target, const std::string& host, const std::string& agent);
  Fault FaultFor(const std::string& url, int requestNumber) const;
  void CloseConnection(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::set<int> connections_;
  std::vector<std::thread> connectionThreads_;
  std::vector<Rule> rules_;
  std::map<std::string, std::pair<std::string, int>> redirects_;  // URL: Location, status
  std::map<std::string, int> counts_;                             // requests per URL
  int requests_ = 0;
  int hanging_ = 0, hangsClosedByClient_ = 0;
  std::chrono::milliseconds slowness_{2000};
  std::vector<std::string> hosts_;
  std::vector<std::string> userAgents_;
};

}  // namespace velkor::host::test
