// The HTTP side of velkor-serve on cpp-httplib: the routes, the access log,
// and a stop that lets the requests in flight finish.
//
//   GET /wms            the WMS (WmsService)
//   GET /tiles/...      XYZ tiles and their TileJSON (TileService)
//   GET /wmts...        WMTS 1.0.0, KVP and REST (TileService)
//   GET /               the map page
//   GET /leaflet/NAME   Leaflet's files, from the installed package
//   GET /health         200 "ok", 503 once draining or stopping
//   GET /metrics        the counters, in Prometheus' text format
//
// HEAD is answered like GET without the body; any other method gets 405.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serve/service/answer.h"
#include "serve/service/public_base.h"
#include "serve/http/cache_rules.h"
#include "serve/ops/metrics.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velkor::serve {

class StaticFiles;
class TileService;
class WmsService;

struct FrontOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port
  int threads = 1;  // HTTP connections handled at once
  bool accessLog = true;
  CacheRules caching;
  // Scheme, host and prefix of the capabilities' links.
  PublicBaseRules publicBase;
  // What /metrics reports beside the front's own counters.
  std::function<ServeGauges()> gauges;
  // Why /health answers 503 while serving ("provider unreachable"); empty
  // while all is well.
  std::function<std::string()> unwell;
};

class HttpFront {
 public:
  HttpFront(const WmsService& wms, const TileService& tiles, std::string pageHtml,
            const StaticFiles& files, FrontOptions options, std::FILE* log);
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;
  ~HttpFront();

  // Binds the address. false with one line in error ("... Address already
  // in use").
  bool Bind(std::string& error);
  int port() const { return port_; }

  // Serves until Stop; then waits for the requests in flight.
  bool Run();
  // From any thread: goes on accepting and serving, but /health answers 503
  // and every answer closes its connection, so that a load balancer moves
  // the clients away while nothing is refused.
  void Drain();
  // Stops accepting; from any thread. Drains too, for the answers still
  // being written.
  void Stop();
  int RequestsInFlight() const { return inFlight_.load(); }

 private:
  Answer Route(const httplib::Request& req) const;
  Answer Health() const;
  Answer Metrics() const;
  // The one place every answer of ours passes on its way out: the cache
  // headers and the conditional GET, the counters.
  void Send(const httplib::Request& req, Answer answer, httplib::Response& res) const;
  void Log(const httplib::Request& req, const httplib::Response& res);
  std::string ServiceUrl(const httplib::Request& req) const;
  // "http://HOST:PORT", as the client reached the server.
  std::string BaseUrl(const httplib::Request& req) const;

  const WmsService& wms_;
  const TileService& tiles_;
  const std::string pageHtml_;
  const StaticFiles& files_;
  const FrontOptions options_;
  std::FILE* const log_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::atomic<int> inFlight_{0};
  std::atomic<bool> stopping_{false};
  mutable ServeMetrics metrics_;
};

// The longest query a client may send; longer gets 414.
constexpr std::size_t kMaxQueryBytes = 8192;

}  // namespace velkor::serve
