// The HTTP side of velkor-serve on Boost.Beast: the routes, the limits a
// server on an open port needs, the access log, and a stop that lets the
// requests in flight finish.
//
// The sockets are driven by a few event threads (Boost.Asio), so that an
// idle keep-alive connection or a client that sends slowly holds no thread,
// only its socket and a small buffer. A request is read whole (request line
// and fields within kMaxHeaderBytes, a body within kMaxBodyBytes, all within
// the read time limit) before it is routed; the routes that may wait for a
// map run on the front's request threads, which wait for the map's worker
// (serve/map's WorkerPool), and the answer goes back to the event threads
// to be written. A connection takes its requests one after the other, so
// that pipelined requests are answered in order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/sources/fetch_interest.h"
#include "serve/http/cache_rules.h"
#include "serve/ops/metrics.h"
#include "serve/service/answer.h"
#include "serve/service/public_base.h"

namespace velkor::serve {

class StaticFiles;
class TileService;
class WmsService;

struct FrontOptions {
  std::string host = "127.0.0.1";  // a name binds every address it has
  int port = 8080;                 // 0: any free port
  int threads = 1;                 // requests answered at once (routes that wait)
  int eventThreads = 0;            // threads that drive the sockets; 0: by the cores
  bool accessLog = true;
  // Where the access log goes; nullptr: the log given to the front.
  std::FILE* accessLogFile = nullptr;
  bool cors = true;  // Access-Control-Allow-Origin: * on the WMS, preflight answered
  // Connections open at once, in all and from one client address; past
  // either, a new connection gets 503 and is closed. 0: no cap per address.
  int maxConnections = 4096;
  int maxConnectionsPerClient = 1024;
  // Time to read a whole request, from its first byte.
  std::chrono::milliseconds requestTimeout{10000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{75000};
  // Time to write an answer to a client that does not read.
  std::chrono::milliseconds writeTimeout{30000};
  CacheRules caching;
  // Scheme, host and prefix of the capabilities' links.
  PublicBaseRules publicBase;
  // What /metrics reports beside the front's own counters.
  std::function<ServeGauges()> gauges;
  // Why /health answers 503 while serving ("provider unreachable"); empty
  // while all is well.
  std::function<std::string()> unwell;
};

// One request as the routes see it, read whole.
struct FrontRequest {
  std::string method;
  std::string target;  // as sent: the path and the query, still percent-encoded
  std::string path;    // target before '?'
  std::string query;   // after '?'
  int version = 11;    // 10 or 11
  std::vector<std::pair<std::string, std::string>> fields;  // as sent
  std::string client;                                       // the peer's address
  bool keepAlive = true;                                    // what the client asked for
  std::chrono::steady_clock::time_point start;
  std::time_t when = 0;
  // Cancelled when the client closes its connection while its answer is
  // made; null where nothing watches.
  const host::CancelToken* clientGone = nullptr;

  // The field's lines joined by ", " (names compared without case), or
  // nothing when it has none.
  std::optional<std::string> Field(const std::string& name) const;
  std::string RequestLine() const;
};

// How long a closing connection reads on (and drops) what the client still
// sends, so that the answer is not lost to a reset.
constexpr std::chrono::seconds kLinger{2};

// The largest request head (request line and fields) and body read.
constexpr std::size_t kMaxHeaderBytes = 32 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// The longest query a client may send; longer gets 414, as does a request
// line longer than kMaxRequestLineBytes.
constexpr std::size_t kMaxQueryBytes = 8192;
constexpr std::size_t kMaxRequestLineBytes = kMaxQueryBytes + 1024;

// An answer ready to be written: every header of ours set.
struct Outgoing {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool headOnly = false;  // HEAD: the headers of the GET, no body
  bool close = false;     // the connection ends after this answer
};

class HttpFront {
 public:
  HttpFront(const WmsService& wms, const TileService& tiles, std::string pageHtml,
            const StaticFiles& files, FrontOptions options, std::FILE* log);
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;
  ~HttpFront();

  // Binds and listens. false with one line in error ("... Address already
  // in use").
  bool Bind(std::string& error);
  int port() const { return port_; }
  // The addresses listened on, e.g. "127.0.0.1" and "::1" for localhost.
  const std::vector<std::string>& addresses() const { return addresses_; }

  // Serves until Stop; then waits for the requests in flight.
  bool Run();
  // From any thread: goes on accepting and serving, but /health answers 503
  // and every answer closes its connection, so that a load balancer moves
  // the clients away while nothing is refused.
  void Drain();
  // Stops accepting and closes the idle connections; from any thread.
  // Drains too, for the answers still being made and written.
  void Stop();
  int RequestsInFlight() const { return inFlight_.load(); }
  // The connections not yet closed, in flight or not.
  int ConnectionsOpen() const;
  // After Stop, for a front that has nothing in flight and still has not
  // returned from Run: ends the event loop now, dropping what it still
  // holds; from any thread.
  void Halt();

  // The machinery of the sockets (http_connection.cpp) calls these.
  // Whether the route of req may wait for a map: then Respond runs on a
  // request thread, else on the event thread.
  bool MayWait(const FrontRequest& req) const;
  // The answer to a request read whole.
  Outgoing Respond(const FrontRequest& req) const;
  // The answer to one the front refused itself (431, 414, 413, 408, 400,
  // 503): req holds what was read of it.
  Outgoing Refuse(const FrontRequest& req, int status, const std::string& text,
                  bool retryLater = false) const;
  // One line in the access log, once the answer was written.
  void Log(const FrontRequest& req, int status, std::size_t bodyBytes) const;
  void RequestBegins() { ++inFlight_; }
  void RequestEnds() { --inFlight_; }
  bool stopping() const { return stopping_.load(); }
  const FrontOptions& options() const { return options_; }

 private:
  struct Route;
  struct Net;
  static const std::vector<Route>& Routes();
  const Route* Find(const std::string& path) const;

  Answer Wms(const FrontRequest& req) const;
  Answer Tiles(const FrontRequest& req) const;
  Answer Wmts(const FrontRequest& req) const;
  Answer Health(const FrontRequest& req) const;
  Answer Metrics(const FrontRequest& req) const;
  Answer Page(const FrontRequest& req) const;
  Answer File(const FrontRequest& req) const;
  Answer Preflight(const FrontRequest& req) const;
  // The one place every answer passes on its way out: the content coding,
  // the cache headers and the conditional GET, ranges, CORS, the counters.
  Outgoing Send(const FrontRequest& req, Answer answer, bool cors) const;
  std::string ServiceUrl(const FrontRequest& req) const;
  // "http://HOST:PORT", as the client reached the server.
  std::string BaseUrl(const FrontRequest& req) const;

  const WmsService& wms_;
  const TileService& tiles_;
  const std::string pageHtml_;
  const StaticFiles& files_;
  const FrontOptions options_;
  std::FILE* const log_;
  // The page and Leaflet's files gzipped once, by path.
  std::map<std::string, std::string> gzipped_;
  std::unique_ptr<Net> net_;
  int port_ = 0;
  std::vector<std::string> addresses_;
  std::atomic<int> inFlight_{0};
  std::atomic<bool> stopping_{false};
  mutable ServeMetrics metrics_;
};

}  // namespace velkor::serve
