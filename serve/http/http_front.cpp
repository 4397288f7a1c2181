#include "serve/http/http_front.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "serve/page/static_files.h"
#include "serve/service/public_base.h"
#include "serve/service/tile_service.h"
#include "serve/service/wms_service.h"

namespace velkor::serve {

namespace {

using Clock = std::chrono::steady_clock;

// httplib handles a request on one thread from routing to the logger.
thread_local Clock::time_point requestStart;
thread_local bool requestStarted = false;

Answer Plain(int status, std::string text, const char* kind = "error") {
  Answer answer;
  answer.status = status;
  answer.mediaType = "text/plain; charset=utf-8";
  answer.body = std::move(text) + "\n";
  answer.kind = kind;
  return answer;
}

// The request line as the log shows it: bytes outside printable ASCII
// escaped, so no client can write lines or terminal codes into the log.
std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// Why binding failed, from the system, since httplib says only "no".
std::string BindError(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return gai_strerror(rc);
  }
  std::string reason = "cannot bind";
  const int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd >= 0) {
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 1) != 0) {
      reason = std::strerror(errno);
    }
    close(fd);
  } else {
    reason = std::strerror(errno);
  }
  freeaddrinfo(found);
  return reason;
}

// httplib listens with a backlog of 5, so that a burst of new connections
// (a map client opening its six at once, 64 load clients, a balancer after
// a restart) overflowed the queue whenever the accepting thread was slow to
// run, and each connection past it waited a second for its SYN to be sent
// again. Listening again on the bound socket raises the backlog.
class Listener : public httplib::Server {
 public:
  void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

HttpFront::HttpFront(const WmsService& wms, const TileService& tiles, std::string pageHtml,
                     const StaticFiles& files, FrontOptions options, std::FILE* log)
    : wms_(wms),
      tiles_(tiles),
      pageHtml_(std::move(pageHtml)),
      files_(files),
      options_(std::move(options)),
      log_(log),
      server_(std::make_unique<Listener>()) {
  const int threads = options_.threads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // A GET carries no body worth reading; a client that sends a large one
  // gets 413 instead of our memory.
  server_->set_payload_max_length(64 * 1024);
  server_->set_read_timeout(10);
  server_->set_write_timeout(30);
  server_->set_keep_alive_timeout(2);
  server_->set_tcp_nodelay(true);
  // httplib's default also sets SO_REUSEPORT, under which a second server on
  // the same port would quietly share it instead of failing.
  server_->set_socket_options([](int sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    requestStart = Clock::now();
    requestStarted = true;
    ++inFlight_;
    if (req.method != "GET" && req.method != "HEAD") {
      Answer answer = Plain(405, "only GET and HEAD are served");
      answer.headers.emplace_back("Allow", "GET, HEAD");
      Send(req, std::move(answer), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    Send(req, Route(req), res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
}

HttpFront::~HttpFront() = default;

bool HttpFront::Bind(std::string& error) {
  const std::string where = options_.host + ":" + std::to_string(options_.port);
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
  } else if (server_->bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  }
  if (port_ > 0) {
    static_cast<Listener&>(*server_).WidenBacklog();
    return true;
  }
  error = "cannot listen on " + where + ": " + BindError(options_.host, options_.port);
  return false;
}

bool HttpFront::Run() { return server_->listen_after_bind(); }

void HttpFront::Drain() { stopping_ = true; }

void HttpFront::Stop() {
  Drain();
  server_->stop();
}

std::string HttpFront::BaseUrl(const httplib::Request& req) const {
  const auto header = [&req](std::string_view name) {
    const std::string key(name);
    std::string joined;
    const std::size_t fields = req.get_header_value_count(key.c_str());
    for (std::size_t i = 0; i < fields; ++i) {
      if (i > 0) joined += ", ";
      joined += req.get_header_value(key.c_str(), i);
    }
    return joined;
  };
  PublicBaseRules rules = options_.publicBase;
  if (rules.fallbackHost.empty()) {
    const bool v6 = options_.host.find(':') != std::string::npos;
    rules.fallbackHost =
        (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
  }
  return ResolvePublicBase(rules, req.remote_addr, header).Url();
}

std::string HttpFront::ServiceUrl(const httplib::Request& req) const {
  return BaseUrl(req) + "/wms";
}

Answer HttpFront::Route(const httplib::Request& req) const {
  const std::size_t mark = req.target.find('?');
  const std::string_view query = mark == std::string::npos
                                     ? std::string_view{}
                                     : std::string_view(req.target).substr(mark + 1);
  if (query.size() > kMaxQueryBytes) {
    return Plain(414, "the query is longer than " + std::to_string(kMaxQueryBytes) + " bytes");
  }
  if (req.path == "/wms") return wms_.Handle(query, ServiceUrl(req));
  if (req.path.rfind("/tiles/", 0) == 0) return tiles_.Handle(req.path.substr(7), BaseUrl(req));
  if (req.path.rfind("/wmts", 0) == 0) return tiles_.HandleWmts(req.path, query, BaseUrl(req));
  // A query is no part of these two; scrapers and probes may add one.
  if (req.path == "/health") return Health();
  if (req.path == "/metrics") return Metrics();
  if (req.path == "/" || req.path == "/index.html") {
    Answer answer;
    answer.mediaType = "text/html; charset=utf-8";
    answer.body = pageHtml_;
    answer.kind = "page";
    return answer;
  }
  static const std::string kFilePrefix = "/leaflet/";
  if (req.path.compare(0, kFilePrefix.size(), kFilePrefix) == 0) {
    if (const StaticFile* file = files_.Find(req.path.substr(kFilePrefix.size()))) {
      Answer answer;
      answer.mediaType = file->mediaType;
      answer.body = file->body;
      answer.kind = "file";
      return answer;
    }
    return Plain(404, "Leaflet's file is not installed here (Debian package libjs-leaflet)");
  }
  return Plain(404, "nothing here; the WMS is at /wms and the map page at /");
}

Answer HttpFront::Health() const {
  const std::string unwell = !stopping_ && options_.unwell ? options_.unwell() : std::string();
  Answer answer = stopping_         ? Plain(503, "shutting down", "health")
                  : !unwell.empty() ? Plain(503, unwell, "health")
                                    : Plain(200, "ok", "health");
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

Answer HttpFront::Metrics() const {
  ServeGauges gauges = options_.gauges ? options_.gauges() : ServeGauges{};
  // This request is one of them.
  gauges.requestsInFlight = static_cast<std::uint64_t>(std::max(0, inFlight_.load()));
  Answer answer;
  answer.mediaType = kMetricsMediaType;
  answer.body = metrics_.Exposition(gauges, VELKOR_SERVE_VERSION);
  answer.kind = "metrics";
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

void HttpFront::Send(const httplib::Request& req, Answer answer, httplib::Response& res) const {
  std::optional<std::string> ifNoneMatch;
  const std::size_t fields = req.get_header_value_count("If-None-Match");
  for (std::size_t i = 0; i < fields; ++i) {
    ifNoneMatch = (ifNoneMatch ? *ifNoneMatch + ", " : std::string()) +
                  req.get_header_value("If-None-Match", i);
  }
  ApplyCacheRules(options_.caching, ifNoneMatch, answer);

  const bool named = answer.kind == "health" || answer.kind == "metrics" || answer.kind == "page" ||
                     answer.kind == "file";
  const std::string operation = !answer.operation.empty() ? answer.operation
                                : named                   ? answer.kind
                                                          : "other";
  double seconds = -1;
  if (operation == "GetMap" && requestStarted) {
    seconds = std::chrono::duration<double>(Clock::now() - requestStart).count();
  }
  metrics_.Count(operation, answer.status, seconds);

  res.status = answer.status;
  res.set_header("Server", "velkor-serve/" VELKOR_SERVE_VERSION);
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  // A kept-alive connection would go on feeding this instance, and once the
  // listener closes httplib drops it after the answer, under a client that
  // may be sending its next request.
  if (stopping_) res.set_header("Connection", "close");
  if (!answer.body.empty() || !answer.mediaType.empty()) {
    res.set_content(answer.body, answer.mediaType);
  }
}

void HttpFront::Log(const httplib::Request& req, const httplib::Response& res) {
  double ms = -1;
  if (requestStarted) {
    ms = std::chrono::duration<double, std::milli>(Clock::now() - requestStart).count();
    requestStarted = false;
    --inFlight_;
  }
  if (!options_.accessLog || log_ == nullptr) return;
  const std::string line =
      Printable(req.method) + " " + Printable(req.target.empty() ? req.path : req.target);
  if (ms >= 0) {
    std::fprintf(log_, "%s %s %d %zu %.1f ms\n", req.remote_addr.c_str(), line.c_str(), res.status,
                 res.body.size(), ms);
  } else {
    std::fprintf(log_, "%s %s %d %zu - ms\n", req.remote_addr.c_str(), line.c_str(), res.status,
                 res.body.size());
  }
}

}  // namespace velkor::serve
