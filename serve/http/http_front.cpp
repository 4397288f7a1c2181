// The routes and the one way out of every answer. The sockets are in
// http_connection.cpp.
#include "serve/http/http_front.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>

#include "serve/http/access_log.h"
#include "serve/http/content_coding.h"
#include "serve/page/static_files.h"
#include "serve/service/public_base.h"
#include "serve/service/tile_service.h"
#include "serve/service/wms_service.h"

namespace velkor::serve {

namespace {

using Clock = std::chrono::steady_clock;

// The default kind "error" is not among the names Send counts, so such an answer is counted as
// "other" unless its operation is set. The newline is added here; callers pass the text without
// one.
Answer Plain(int status, std::string text, const char* kind = "error") {
  Answer answer;
  answer.status = status;
  answer.mediaType = "text/plain; charset=utf-8";
  answer.body = std::move(text) + "\n";
  answer.kind = kind;
  return answer;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // cast to unsigned char is needed since std::tolower is undefined for negative values, which a
  // byte above 127 may have as a plain char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A list of field names as a preflight may ask for them, or nothing.
bool FieldNameList(const std::string& text) {
  // An empty text passes; Preflight tests for that itself. The text is echoed in a field of the
  // answer, and the set below has no CR or LF, so it cannot begin a further line there.
  if (text.size() > 1024) return false;
  for (char c : text) {
    const bool ok =
        std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ',' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

// The Date field changes once a second; every answer of that second shares
// the text.
std::string DateNow() {
  static std::mutex mutex;
  static std::time_t last = 0;
  static std::string text;
  const std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> hold(mutex);
  if (now != last) {
    last = now;
    text = HttpDate(now);
  }
  // The copy is made before hold is released, so no other thread rewrites text meanwhile.
  return text;
}

}  // namespace

// A route is one line of Routes(): the path, whole or as a prefix; whether
// its answer may wait for a map (then it runs on a request thread); whether
// pages of other origins may read it; the member that answers it.
enum class Match { Whole, Prefix };
enum class Runs { AtOnce, MayWait };
enum class Origins { Same, Any };

struct HttpFront::Route {
  const char* path;
  Match match;
  Runs runs;
  Origins origins;
  Answer (HttpFront::*answer)(const FrontRequest&) const;
};

const std::vector<HttpFront::Route>& HttpFront::Routes() {
  static const std::vector<Route> kRoutes = {
      {"/wms", Match::Whole, Runs::MayWait, Origins::Any, &HttpFront::Wms},
      {"/wms/", Match::Whole, Runs::MayWait, Origins::Any, &HttpFront::Wms},
      {"/tiles/", Match::Prefix, Runs::MayWait, Origins::Any, &HttpFront::Tiles},
      {"/wmts", Match::Prefix, Runs::MayWait, Origins::Any, &HttpFront::Wmts},
      // A query is no part of these two; scrapers and probes may add one.
      {"/health", Match::Whole, Runs::AtOnce, Origins::Same, &HttpFront::Health},
      {"/metrics", Match::Whole, Runs::AtOnce, Origins::Same, &HttpFront::Metrics},
      {"/", Match::Whole, Runs::AtOnce, Origins::Same, &HttpFront::Page},
      {"/index.html", Match::Whole, Runs::AtOnce, Origins::Same, &HttpFront::Page},
      {"/leaflet/", Match::Prefix, Runs::AtOnce, Origins::Same, &HttpFront::File},
  };
  return kRoutes;
}

const HttpFront::Route* HttpFront::Find(const std::string& path) const {
  for (const Route& route : Routes()) {
    const std::size_t n = std::strlen(route.path);
    // A path shorter than the prefix does not match: "/tiles" misses "/tiles/". The route "/wmts"
    // has no closing slash and so takes both "/wmts" itself and the paths below it.
    const bool hit =
        route.match == Match::Prefix ? path.compare(0, n, route.path) == 0 : path == route.path;
    if (hit) return &route;
  }
  return nullptr;
}

std::optional<std::string> FrontRequest::Field(const std::string& name) const {
  std::optional<std::string> joined;
  for (const auto& [n, v] : fields) {
    if (!EqualsNoCase(n, name)) continue;
    // Presence is tested, not the text: after an empty first line, a second line "a" gives ", a".
    // A field sent with no value is thus an empty string, not nothing.
    joined = joined ? *joined + ", " + v : v;
  }
  return joined;
}

std::string FrontRequest::RequestLine() const {
  // With neither of them read, as a refused request may have it, the result is empty and not two
  // spaces and a version.
  if (method.empty() && target.empty()) return {};
  return method + " " + target + (version == 10 ? " HTTP/1.0" : " HTTP/1.1");
}

// Other methods never reach a route's member: Respond answers them with the preflight or a 405,
// neither of which waits. Keep this test in step with the one in Respond, or a map would be waited
// for on an event thread.
bool HttpFront::MayWait(const FrontRequest& req) const {
  const Route* route = Find(req.path);
  return route != nullptr && route->runs == Runs::MayWait &&
         (req.method == "GET" || req.method == "HEAD");
}

std::string HttpFront::BaseUrl(const FrontRequest& req) const {
  const auto header = [&req](std::string_view name) {
    return req.Field(std::string(name)).value_or("");
  };
  PublicBaseRules rules = options_.publicBase;
  // With no fallback set, the front's own host and port serve as one. A host with a colon is an
  // IPv6 address and needs brackets before the port: "::1" with 8080 gives "[::1]:8080". port_ is
  // used since options_.port may be 0.
  if (rules.fallbackHost.empty()) {
    const bool v6 = options_.host.find(':') != std::string::npos;
    rules.fallbackHost =
        (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
  }
  return ResolvePublicBase(rules, req.client, header).Url();
}

std::string HttpFront::ServiceUrl(const FrontRequest& req) const { return BaseUrl(req) + "/wms"; }

Answer HttpFront::Wms(const FrontRequest& req) const {
  return wms_.Handle(req.query, ServiceUrl(req), req.clientGone);
}

Answer HttpFront::Tiles(const FrontRequest& req) const {
  return tiles_.Handle(std::string_view(req.path).substr(std::strlen("/tiles/")), BaseUrl(req),
                       req.clientGone);
}

Answer HttpFront::Wmts(const FrontRequest& req) const {
  return tiles_.HandleWmts(req.path, req.query, BaseUrl(req), req.clientGone);
}

// A stop outranks a reported trouble, and options_.unwell is not called during one. Where that
// function is not set, the front counts as well.
Answer HttpFront::Health(const FrontRequest&) const {
  const std::string unwell = !stopping_ && options_.unwell ? options_.unwell() : std::string();
  Answer answer = stopping_         ? Plain(503, "shutting down", "health")
                  : !unwell.empty() ? Plain(503, unwell, "health")
                                    : Plain(200, "ok", "health");
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

Answer HttpFront::Metrics(const FrontRequest&) const {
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

Answer HttpFront::Page(const FrontRequest&) const {
  Answer answer;
  answer.mediaType = "text/html; charset=utf-8";
  answer.body = pageHtml_;
  answer.kind = "page";
  return answer;
}

Answer HttpFront::File(const FrontRequest& req) const {
  static const std::string kFilePrefix = "/leaflet/";
  if (const StaticFile* file = files_.Find(req.path.substr(kFilePrefix.size()))) {
    Answer answer;
    answer.mediaType = file->mediaType;
    answer.body = file->body;
    answer.kind = "file";
    return answer;
  }
  return Plain(404, "Leaflet's file is not installed here (Debian package libjs-leaflet)");
}

// A browser's question before a request from another origin: which methods
// and fields it may send. Its answer is the same for every origin.
Answer HttpFront::Preflight(const FrontRequest& req) const {
  Answer answer;
  answer.status = 204;
  answer.kind = "preflight";
  answer.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
  const std::string asked = req.Field("Access-Control-Request-Headers").value_or("");
  // A list that fails the test is left out, not refused: the answer is still 204, and the browser
  // itself then holds back a request whose fields needed permission.
  if (!asked.empty() && FieldNameList(asked)) {
    answer.headers.emplace_back("Access-Control-Allow-Headers", asked);
  }
  answer.headers.emplace_back("Access-Control-Max-Age", "86400");
  answer.headers.emplace_back("Allow", "GET, HEAD, OPTIONS");
  return answer;
}

// The checks run in order: preflight, method, query length, unknown path, route. So a POST to an
// unknown path gets 405, and a GET there with too long a query gets 414, not 404.
Outgoing HttpFront::Respond(const FrontRequest& req) const {
  const Route* route = Find(req.path);
  const bool cors = options_.cors && route != nullptr && route->origins == Origins::Any;
  if (req.method == "OPTIONS" && cors) return Send(req, Preflight(req), cors);
  if (req.method != "GET" && req.method != "HEAD") {
    Answer answer = Plain(405, "only GET and HEAD are served");
    answer.headers.emplace_back("Allow", cors ? "GET, HEAD, OPTIONS" : "GET, HEAD");
    return Send(req, std::move(answer), cors);
  }
  if (req.query.size() > kMaxQueryBytes) {
    return Refuse(req, 414,
                  "the query is longer than " + std::to_string(kMaxQueryBytes) + " bytes");
  }
  if (route == nullptr) {
    return Send(req, Plain(404, "nothing here; the WMS is at /wms and the map page at /"), false);
  }
  return Send(req, (this->*(route->answer))(req), cors);
}

Outgoing HttpFront::Refuse(const FrontRequest& req, int status, const std::string& text,
                           bool retryLater) const {
  Answer answer = Plain(status, text);
  if (retryLater) answer.headers.emplace_back("Retry-After", "1");
  // What follows on the connection cannot be trusted to start a request.
  FrontRequest closing = req;
  closing.keepAlive = false;
  return Send(closing, std::move(answer), false);
}

Outgoing HttpFront::Send(const FrontRequest& req, Answer answer, bool cors) const {
  // Each coding of a body is a representation of its own: caches keep them
  // apart by Vary and clients revalidate them by their own tags.
  const bool compressible = !answer.mediaType.empty() && CompressibleMediaType(answer.mediaType);
  const bool gzip = compressible && answer.body.size() >= kGzipMinBytes &&
                    AcceptsGzip(req.Field("Accept-Encoding").value_or(""));
  if (compressible) answer.headers.emplace_back("Vary", "Accept-Encoding");
  // The coding is chosen before this call, which is told its name, but the body is compressed only
  // afterwards, so that an answer left without a body here costs no compression.
  ApplyCacheRules(options_.caching, req.Field("If-None-Match"), gzip ? "gzip" : "", answer);
  if (gzip && !answer.body.empty()) {
    // gzipped_ is asked only for the page and the files; on a miss the body is compressed now.
    const auto made =
        answer.kind == "page" || answer.kind == "file" ? gzipped_.find(req.path) : gzipped_.end();
    answer.body = made != gzipped_.end() ? made->second : Gzip(answer.body);
    answer.headers.emplace_back("Content-Encoding", "gzip");
  }
  // Ranges come after the coding, so they count bytes of the body as sent: with gzip, the first
  // 100 bytes are those of the gzipped body.
  ApplyRange(req.Field("Range"), req.Field("If-Range"), answer);
  // --cors decides for every route, also for a service that allows other
  // origins itself.
  constexpr const char* kAllowOrigin = "Access-Control-Allow-Origin";
  const auto allowed = std::find_if(answer.headers.begin(), answer.headers.end(),
                                    [&](const auto& h) { return h.first == kAllowOrigin; });
  // The erase leaves allowed invalid, but the next test does not read it: cors is false in that
  // case and ends the test first.
  if (!cors && allowed != answer.headers.end()) answer.headers.erase(allowed);
  if (cors && allowed == answer.headers.end()) answer.headers.emplace_back(kAllowOrigin, "*");

  static const char* const kNamed[] = {"health", "metrics", "page", "file", "preflight"};
  // Kinds outside the list share "other", as the plain 404 and 405 do; an operation set in the
  // answer comes before its kind.
  const bool named = std::find_if(std::begin(kNamed), std::end(kNamed), [&](const char* k) {
                       return answer.kind == k;
                     }) != std::end(kNamed);
  const std::string operation = !answer.operation.empty() ? answer.operation
                                : named                   ? answer.kind
                                                          : "other";
  double seconds = -1;
  if (operation == "GetMap") {
    seconds = std::chrono::duration<double>(Clock::now() - req.start).count();
  }
  metrics_.Count(operation, answer.status, seconds);

  Outgoing out;
  out.status = answer.status;
  // For HEAD the body still goes along in out.body, and Content-Length is counted from it as for
  // the GET; the writer must look at headOnly.
  out.headOnly = req.method == "HEAD";
  // A kept-alive connection would go on feeding this instance while it
  // drains or stops.
  out.close = !req.keepAlive || stopping_;
  bool lengthGiven = false;
  for (auto& [name, value] : answer.headers) {
    // An answer that ends its connection (a refused map at a stop) says so
    // once, in the front's own field.
    if (EqualsNoCase(name, "Connection")) {
      // The answer can add a close but not undo one. Its own field is dropped in either case,
      // since Connection is written below from out.close.
      out.close = out.close || EqualsNoCase(value, "close");
      continue;
    }
    // Read before the next line moves the name away. An answer that brings its own length keeps
    // it.
    lengthGiven |= name == "Content-Length";
    out.headers.emplace_back(std::move(name), std::move(value));
  }
  out.headers.emplace_back("Server", "velkor-serve/" VELKOR_SERVE_VERSION);
  out.headers.emplace_back("Date", DateNow());
  if (out.close) {
    out.headers.emplace_back("Connection", "close");
  } else {
    if (req.version == 10) out.headers.emplace_back("Connection", "keep-alive");
    // The cast cuts off parts of a second: 75000 ms gives 75 and 1500 ms gives 1, so the client is
    // not promised more than the limit.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(options_.idleTimeout);
    out.headers.emplace_back("Keep-Alive", "timeout=" + std::to_string(idle.count()));
  }
  // HTTP allows no body with these two, so whatever body the answer holds is dropped, and neither
  // type nor length is added for it.
  const bool bodiless = out.status == 204 || out.status == 304;
  if (!bodiless) {
    if (!answer.mediaType.empty()) out.headers.emplace_back("Content-Type", answer.mediaType);
    if (!lengthGiven)
      out.headers.emplace_back("Content-Length", std::to_string(answer.body.size()));
    out.body = std::move(answer.body);
  }
  // Stable, so that fields of one name, which may occur more than once, keep the order they were
  // added in.
  std::stable_sort(out.headers.begin(), out.headers.end(),
                   [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });
  return out;
}

void HttpFront::Log(const FrontRequest& req, int status, std::size_t bodyBytes) const {
  if (!options_.accessLog) return;
  std::FILE* file = options_.accessLogFile != nullptr ? options_.accessLogFile : log_;
  if (file == nullptr) return;
  AccessRecord record;
  record.client = req.client;
  record.requestLine = req.RequestLine();
  record.status = status;
  record.bodyBytes = bodyBytes;
  record.referer = req.Field("Referer").value_or("");
  record.userAgent = req.Field("User-Agent").value_or("");
  record.when = req.when;
  record.seconds = std::chrono::duration<double>(Clock::now() - req.start).count();
  const std::string line = AccessLogLine(record);
  // One call a line: lines of several threads never mix.
  std::fwrite(line.data(), 1, line.size(), file);
  // Without the flush a line could sit in stdio's buffer until later lines fill it.
  std::fflush(file);
}

}  // namespace velkor::serve
