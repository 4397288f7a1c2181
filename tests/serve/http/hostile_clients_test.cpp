// velkor-serve as a process against the clients an open port gets: huge
// and endless heads, bodies, slow senders, crowds of idle connections,
// pipelines, ranges, encodings and other origins. Each answer is the
// server's own, and a well-behaved client is served all along.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"
#include "temp_dir.h"

namespace velkor::serve::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kMap =
    "/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=map&STYLES=&CRS=CRS:84"
    "&BBOX=4.4,51.8,4.44,51.84&WIDTH=128&HEIGHT=96&FORMAT=image/png";
const std::string kCapabilities = "/wms?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.3.0";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Enough descriptors for a thousand connections in this process.
void RaiseOpenFiles() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

struct Reply {
  int status = 0;
  std::string head;  // status line and fields, without the blank line
  std::string body;
  std::string Field(const std::string& name) const {
    const std::regex field("\r\n" + name + ": ([^\r]*)", std::regex::icase);
    std::smatch m;
    return std::regex_search(head, m, field) ? m[1].str() : std::string();
  }
  bool Has(const std::string& name) const {
    return std::regex_search(head, std::regex("\r\n" + name + ":", std::regex::icase));
  }
};

// Reads answers off one connection in order, within a time limit.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // The next whole answer (its body by Content-Length; none for HEAD, 204
  // and 304), or nothing when the connection ends or the time is up first.
  std::optional<Reply> Next(double seconds = 30, bool head = false) {
    const auto start = Clock::now();
    for (;;) {
      const std::size_t end = data_.find("\r\n\r\n");
      if (end != std::string::npos) {
        Reply reply;
        reply.head = data_.substr(0, end);
        if (reply.head.compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
        reply.status = std::stoi(reply.head.substr(9, 3));
        std::size_t length = 0;
        const std::string text = reply.Field("Content-Length");
        if (!head && reply.status != 204 && reply.status != 304 && !text.empty()) {
          length = std::stoul(text);
        }
        if (data_.size() >= end + 4 + length) {
          reply.body = data_.substr(end + 4, length);
          data_.erase(0, end + 4 + length);
          return reply;
        }
      }
      const double left = seconds - SecondsSince(start);
      if (left <= 0 || !Fill(left)) return std::nullopt;
    }
  }
  // Whether the server closes the connection within seconds.
  bool Closed(double seconds) {
    const auto start = Clock::now();
    for (;;) {
      const double left = seconds - SecondsSince(start);
      if (left <= 0) return false;
      if (!Fill(left)) return SecondsSince(start) < seconds;
    }
  }

 private:
  bool Fill(double seconds) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000) + 1) <= 0) return false;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string data_;
};

std::optional<Reply> Ask(int port, const std::string& request, double seconds = 30) {
  const int fd = Connect(port);
  if (fd < 0) return std::nullopt;
  SendAll(fd, request);
  Reader reader(fd);
  auto reply = reader.Next(seconds, request.compare(0, 5, "HEAD ") == 0);
  close(fd);
  return reply;
}

std::string Get(const std::string& target, const std::string& fields = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + fields +
         "\r\n";
}

long RssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long Counter(int port, const std::string& series) {
  const auto metrics = Ask(port, Get("/metrics"));
  if (!metrics) return -1;
  const std::size_t at = metrics->body.find("\n" + series + " ");
  return at == std::string::npos ? 0 : std::stol(metrics->body.substr(at + series.size() + 2));
}

std::string RefusedSeries(int status) {
  return "velkor_requests_total{operation=\"other\",status=\"" + std::to_string(status) + "\"}";
}

// What the front itself refuses: each answered with the server's own
// status and text, logged with what came of the request and counted.
struct Hostile {
  const char* name;
  std::string request;
  int status;
  const char* says;  // in the body
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

class HostileRequests : public WithSuiteServer<testing::TestWithParam<Hostile>> {
 protected:
  static void SetUpTestSuite() { Start({"--threads", "2"}); }
};

TEST_P(HostileRequests, GetTheServersOwnAnswerLoggedAndCounted) {
  const Hostile& c = GetParam();
  const long before = Counter(server_->port(), RefusedSeries(c.status));
  const auto reply = Ask(server_->port(), c.request);
  ASSERT_TRUE(reply) << c.name;
  EXPECT_EQ(reply->status, c.status) << reply->head;
  EXPECT_NE(reply->body.find(c.says), std::string::npos) << reply->body;
  EXPECT_EQ(reply->Field("Connection"), "close");
  EXPECT_EQ(reply->Field("Cache-Control"), "no-store");
  EXPECT_EQ(reply->Field("Server").compare(0, 13, "velkor-serve/"), 0) << reply->head;
  EXPECT_EQ(Counter(server_->port(), RefusedSeries(c.status)), before + 1);
  const std::string logged = " " + std::to_string(c.status) + " ";
  EXPECT_TRUE(server_->WaitForLog(logged)) << server_->Log();
  const auto still = Ask(server_->port(), Get("/health"));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

const std::string kPad(20000, 'a');
INSTANTIATE_TEST_SUITE_P(
    Table, HostileRequests,
    testing::Values(
        Hostile{"a request line past 9 KB", Get("/health?x=" + kPad), 414, "request line"},
        Hostile{"a query past 8 KB", Get("/wms?X=" + std::string(8300, 'a')), 414, "query"},
        Hostile{"a request line longer than all the head may be",
                Get("/wms?X=" + std::string(40000, 'a')), 414, "request line"},
        Hostile{"header fields past 32 KB",
                Get("/health", "X-Pad: " + kPad + "\r\nX-More: " + kPad + "\r\n"), 431,
                "header fields"},
        Hostile{"a body past 64 KB",
                Get("/health", "Content-Length: 70000\r\n") + std::string(70000, 'x'), 413, "body"},
        Hostile{"a chunked body past 64 KB",
                Get("/health", "Transfer-Encoding: chunked\r\n") + "11170\r\n" +
                    std::string(70000, 'x') + "\r\n0\r\n\r\n",
                413, "body"},
        Hostile{"not HTTP", "HELLO\r\n\r\n", 400, "not valid HTTP"},
        Hostile{"both a length and chunks",
                "GET /health HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: "
                "chunked\r\n\r\n0\r\n\r\n",
                400, "not valid HTTP"}));

// Clients that send head fields without end: each is cut off at the limit
// with a 431, and the server's memory does not grow with what they send.
TEST(HostileClients, EndlessHeadFieldsGet431AndTheMemoryStaysBounded) {
  ServerProcess server({"--threads", "2", "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  ASSERT_TRUE(Ask(server.port(), Get("/health")));
  const long before = RssKib(server.pid());
  constexpr int kClients = 10;
  constexpr std::size_t kEach = std::size_t{200} << 20;  // what each would send
  std::vector<std::future<int>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::async(std::launch::async, [&] {
      const int fd = Connect(server.port());
      if (fd < 0) return -1;
      std::atomic<bool> done{false};
      // Sends until the server closes; reads the answer meanwhile.
      std::thread sender([&] {
        SendAll(fd, "GET /health HTTP/1.1\r\nHost: a\r\n");
        const std::string line = "X-Pad: " + std::string(8000, 'a') + "\r\n";
        for (std::size_t sent = 0; sent < kEach && !done; sent += line.size()) {
          if (!SendAll(fd, line)) break;
        }
      });
      Reader reader(fd);
      const auto reply = reader.Next(60);
      done = true;
      shutdown(fd, SHUT_RDWR);
      sender.join();
      close(fd);
      return reply ? reply->status : 0;
    }));
  }
  for (auto& client : clients) EXPECT_EQ(client.get(), 431);
  const long after = RssKib(server.pid());
  EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
  const auto still = Ask(server.port(), Get("/health"));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

// More clients than the server has threads, each sending its head a byte
// at a time: a normal client is answered at once all the same, and the
// slow ones get 408 when their time to send a request is up.
TEST(HostileClients, SlowClientsHoldNoThreadAndGet408) {
  RaiseOpenFiles();
  ServerProcess server({"--threads", "1", "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  // One worker and 64 request threads beyond it.
  constexpr int kSlow = 150;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  const std::string head = "GET /health HTTP/1.1\r\nHost: a\r\n";
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  std::thread dribble([&] {
    for (std::size_t at = 0; !stop && at < head.size(); ++at) {
      for (int fd : slow) send(fd, &head[at], 1, MSG_NOSIGNAL);
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(1s);
  for (const std::string& target : {std::string("/health"), kMap}) {
    const auto asked = Clock::now();
    const auto reply = Ask(server.port(), Get(target), 10);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 200);
    EXPECT_LT(SecondsSince(asked), 1.0) << target;
  }
  // The time to send a request is 10 s from its first byte.
  int timedOut = 0;
  for (int fd : slow) {
    Reader reader(fd);
    const auto reply = reader.Next(std::max(1.0, 20 - SecondsSince(start)));
    timedOut += reply && reply->status == 408;
  }
  stop = true;
  dribble.join();
  for (int fd : slow) close(fd);
  EXPECT_EQ(timedOut, kSlow);
}

// A crowd of kept-alive connections, all idle: each can still ask again,
// and a new client is served meanwhile.
TEST(HostileClients, AThousandIdleKeepAliveConnections) {
  RaiseOpenFiles();
  ServerProcess server({"--threads", "2", "--quiet"});
  ASSERT_TRUE(server.started()) << server.Log();
  constexpr int kIdle = 1000;
  const std::string ask = "GET /health HTTP/1.1\r\nHost: a\r\n\r\n";
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = Connect(server.port());
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(SendAll(fd, ask));
    Reader reader(fd);
    const auto reply = reader.Next(10);
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ(reply->status, 200);
    EXPECT_NE(reply->Field("Keep-Alive").find("timeout="), std::string::npos);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(1s);
  const auto fresh = Ask(server.port(), Get(kMap), 10);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  int again = 0;
  for (int fd : idle) {
    SendAll(fd, ask);
    Reader reader(fd);
    const auto reply = reader.Next(10);
    again += reply && reply->status == 200;
    close(fd);
  }
  EXPECT_EQ(again, kIdle);
}

// An idle kept-alive connection is closed once --keep-alive is over, and
// only then; the Keep-Alive field says how long it is kept.
TEST(HostileClients, IdleConnectionsCloseAfterTheKeepAlive) {
  ServerProcess server({"--threads", "1", "--quiet", "--keep-alive", "2"});
  ASSERT_TRUE(server.started()) << server.Log();
  const int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET /health HTTP/1.1\r\nHost: a\r\n\r\n"));
  Reader reader(fd);
  const auto reply = reader.Next(10);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Field("Keep-Alive"), "timeout=2");
  EXPECT_FALSE(reply->Has("Connection"));
  const auto idle = Clock::now();
  EXPECT_TRUE(reader.Closed(10));
  EXPECT_GT(SecondsSince(idle), 1.5);
  close(fd);
}

// Past the caps a new connection gets 503 with Retry-After and is closed;
// the connections already open go on.
TEST(HostileClients, ConnectionsPastTheCapsGet503) {
  ServerProcess server(
      {"--threads", "1", "--max-connections", "6", "--max-client-connections", "4"});
  ASSERT_TRUE(server.started()) << server.Log();
  std::vector<int> open;
  for (int i = 0; i < 4; ++i) open.push_back(Connect(server.port(), "127.0.0.1"));
  auto refused = [&](const char* from) {
    const int fd = Connect(server.port(), from);
    if (fd < 0) return std::string("no connection");
    SendAll(fd, Get("/health"));
    Reader reader(fd);
    const auto reply = reader.Next(10);
    close(fd);
    if (!reply) return std::string("no answer");
    if (reply->status != 503) return "status " + std::to_string(reply->status);
    return reply->Field("Retry-After") == "1" && reply->Field("Connection") == "close"
               ? std::string("503")
               : reply->head;
  };
  // The address's cap; another address may still connect, up to the cap in all.
  EXPECT_EQ(refused("127.0.0.1"), "503");
  for (int i = 0; i < 2; ++i) open.push_back(Connect(server.port(), "127.0.0.2"));
  std::this_thread::sleep_for(200ms);  // the server has taken them
  EXPECT_EQ(refused("127.0.0.3"), "503");
  // Those open are served.
  ASSERT_TRUE(SendAll(open[0], Get("/health")));
  Reader reader(open[0]);
  const auto reply = reader.Next(10);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  for (int fd : open) close(fd);
  std::this_thread::sleep_for(200ms);
  const auto later = Ask(server.port(), Get("/health"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
  EXPECT_TRUE(server.WaitForLog("\"-\" 503 ")) << server.Log();
}

class FrontServer : public WithSuiteServer<> {
 protected:
  static void SetUpTestSuite() { Start({"--threads", "2", "--max-age", "600"}); }
};

// Requests sent at once on one connection are answered in their order, and
// the connection serves as many as the client sends.
TEST_F(FrontServer, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  const int fd = Connect(port());
  ASSERT_GE(fd, 0);
  const std::string keep = " HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_TRUE(SendAll(fd, "GET " + kMap + keep + "GET /health" + keep + "GET /nothing" + keep +
                              "HEAD " + kCapabilities + keep + "GET /metrics" + keep));
  Reader reader(fd);
  const auto map = reader.Next();
  const auto health = reader.Next();
  const auto missing = reader.Next();
  const auto head = reader.Next(30, true);
  const auto metrics = reader.Next();
  ASSERT_TRUE(map && health && missing && head && metrics);
  EXPECT_EQ(map->status, 200);
  EXPECT_EQ(map->Field("Content-Type"), "image/png");
  EXPECT_EQ(health->body, "ok\n");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Field("Content-Type"), "text/xml");
  EXPECT_NE(metrics->body.find("velkor_requests_total"), std::string::npos);
  // Many more, one after the other, on the same connection.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(SendAll(fd, "GET /health" + keep));
    const auto reply = reader.Next(10);
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ(reply->status, 200) << i;
  }
  ASSERT_TRUE(SendAll(fd, "GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  const auto last = reader.Next(10);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Field("Connection"), "close");
  EXPECT_TRUE(reader.Closed(5));
  close(fd);
}

// A range of a map is a correct 206 of the same bytes, never a truncated
// 200 that a cache would keep as the image.
TEST_F(FrontServer, RangesOfAMapAreWholeOr206) {
  const auto whole = Ask(port(), Get(kMap));
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  const std::string& bytes = whole->body;
  const std::string size = std::to_string(bytes.size());
  const std::string tag = whole->Field("ETag");
  EXPECT_EQ(whole->Field("Accept-Ranges"), "bytes");
  struct Case {
    const char* fields;
    int status;
    std::string contentRange;  // "" for none
    std::string body;
  };
  const Case cases[] = {
      {"Range: bytes=0-99\r\n", 206, "bytes 0-99/" + size, bytes.substr(0, 100)},
      {"Range: bytes=100-\r\n", 206, "bytes 100-" + std::to_string(bytes.size() - 1) + "/" + size,
       bytes.substr(100)},
      {"Range: bytes=-10\r\n", 206,
       "bytes " + std::to_string(bytes.size() - 10) + "-" + std::to_string(bytes.size() - 1) + "/" +
           size,
       bytes.substr(bytes.size() - 10)},
      {"Range: bytes=0-99999999\r\n", 206,
       "bytes 0-" + std::to_string(bytes.size() - 1) + "/" + size, bytes},
      {"Range: bytes=99999999-\r\n", 416, "bytes */" + size, ""},
      {"Range: bytes=0-9,20-29\r\n", 200, "", bytes},
      {"Range: lines=1-2\r\n", 200, "", bytes},
      {"Range: bytes=9-1\r\n", 200, "", bytes},
      {"Range: bytes=0-99\r\nIf-Range: \"other\"\r\n", 200, "", bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const auto reply = Ask(port(), Get(kMap, c.fields));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Field("Content-Range"), c.contentRange);
    if (c.status != 416) {
      EXPECT_EQ(reply->body, c.body);
      EXPECT_EQ(reply->Field("ETag"), tag);
    }
  }
  const auto named = Ask(port(), Get(kMap, "Range: bytes=0-99\r\nIf-Range: " + tag + "\r\n"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 206);
}

// Each coding of a body is a representation of its own: Vary on both, a
// tag of its own, and a 304 only for the tag of the coding asked for.
TEST_F(FrontServer, GzipAndIdentityAreTwoRepresentations) {
  for (const std::string& target :
       {kCapabilities, std::string("/leaflet/leaflet.js"), std::string("/")}) {
    SCOPED_TRACE(target);
    const auto plain = Ask(port(), Get(target));
    const auto gzip = Ask(port(), Get(target, "Accept-Encoding: gzip, deflate\r\n"));
    const auto refused = Ask(port(), Get(target, "Accept-Encoding: gzip;q=0, identity\r\n"));
    ASSERT_TRUE(plain && gzip && refused);
    ASSERT_EQ(plain->status, 200);
    ASSERT_EQ(gzip->status, 200);
    EXPECT_FALSE(plain->Has("Content-Encoding"));
    EXPECT_FALSE(refused->Has("Content-Encoding"));
    EXPECT_EQ(gzip->Field("Content-Encoding"), "gzip");
    EXPECT_EQ(gzip->body.compare(0, 2, "\x1f\x8b"), 0);
    EXPECT_LT(gzip->body.size(), plain->body.size());
    for (const Reply* r : {&*plain, &*gzip}) {
      EXPECT_EQ(r->Field("Vary"), "Accept-Encoding");
      EXPECT_EQ(r->Field("Cache-Control"), "public, max-age=600");
    }
    const std::string plainTag = plain->Field("ETag");
    const std::string gzipTag = gzip->Field("ETag");
    ASSERT_FALSE(plainTag.empty());
    EXPECT_NE(plainTag, gzipTag);
    EXPECT_EQ(refused->Field("ETag"), plainTag);
    const auto same =
        Ask(port(), Get(target, "Accept-Encoding: gzip\r\nIf-None-Match: " + gzipTag + "\r\n"));
    const auto other = Ask(port(), Get(target, "If-None-Match: " + gzipTag + "\r\n"));
    ASSERT_TRUE(same && other);
    EXPECT_EQ(same->status, 304);
    EXPECT_EQ(same->Field("Vary"), "Accept-Encoding");
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(other->body, plain->body);
  }
  // Images are sent as they are.
  const auto map = Ask(port(), Get(kMap, "Accept-Encoding: gzip\r\n"));
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->Has("Content-Encoding"));
}

TEST_F(FrontServer, TwoMapsOfOneSizeAndAnotherBoxHaveTheirOwnTags) {
  const auto a = Ask(port(), Get(kMap));
  const auto b = Ask(port(), Get(std::regex_replace(kMap, std::regex("4\\.4,51\\.8,4\\.44,51\\.84"),
                                                    "4.5,51.9,4.54,51.94")));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->status, 200);
  ASSERT_EQ(b->status, 200);
  EXPECT_NE(a->body, b->body);
  EXPECT_NE(a->Field("ETag"), b->Field("ETag"));
}

// Pages of other origins may use the maps (WebGL needs the header on the
// image), and a browser's preflight is answered.
TEST_F(FrontServer, OtherOriginsMayReadTheWmsAndPreflightIsAnswered) {
  for (const std::string& target : {kMap, kCapabilities, std::string("/wms?REQUEST=nope")}) {
    const auto reply = Ask(port(), Get(target, "Origin: http://elsewhere.example\r\n"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Field("Access-Control-Allow-Origin"), "*") << target;
  }
  const auto page = Ask(port(), Get("/health", "Origin: http://elsewhere.example\r\n"));
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->Has("Access-Control-Allow-Origin"));
  const auto preflight = Ask(port(),
                             "OPTIONS /wms HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                             "Origin: http://elsewhere.example\r\n"
                             "Access-Control-Request-Method: GET\r\n"
                             "Access-Control-Request-Headers: x-requested-with\r\n\r\n");
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->Field("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(preflight->Field("Access-Control-Allow-Methods").find("GET"), std::string::npos);
  EXPECT_EQ(preflight->Field("Access-Control-Allow-Headers"), "x-requested-with");

  ServerProcess closed({"--threads", "1", "--cors", "off"});
  ASSERT_TRUE(closed.started()) << closed.Log();
  const auto map = Ask(closed.port(), Get(kMap));
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->Has("Access-Control-Allow-Origin"));
  const auto options = Ask(closed.port(),
                           "OPTIONS /wms HTTP/1.1\r\nHost: a\r\n"
                           "Connection: close\r\n\r\n");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 405);
}

TEST_F(FrontServer, EveryAnswerIsDatedAndTheWmsAnswersWithATrailingSlash) {
  for (const std::string& target : {kCapabilities, std::string("/health"), std::string("/nope")}) {
    const auto reply = Ask(port(), Get(target));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(std::regex_match(
        reply->Field("Date"),
        std::regex(
            "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT")))
        << reply->head;
  }
  const auto slash = Ask(port(), Get("/wms/?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.3.0"));
  const auto plain = Ask(port(), Get(kCapabilities));
  ASSERT_TRUE(slash && plain);
  EXPECT_EQ(slash->status, 200);
  EXPECT_EQ(slash->body, plain->body);
}

// The access log's lines to a file of their own, in the combined format:
// the referer and the user agent as sent, every byte a client chose escaped.
TEST(FrontLog, AccessLogToAFileInTheCombinedFormat) {
  host::test::TempDir dir;
  const std::string file = (dir / "access.log").string();
  {
    ServerProcess server({"--threads", "1", "--access-log", file});
    ASSERT_TRUE(server.started()) << server.Log();
    ASSERT_TRUE(Ask(server.port(), Get("/health",
                                       "Referer: http://here.example/page\r\n"
                                       "User-Agent: tester \"1\" \xc3\xa9\r\n")));
    ASSERT_TRUE(Ask(server.port(), "GET /health" + std::string(40000, 'a') + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Log().find("GET /health"), std::string::npos) << server.Log();
  }
  std::ifstream in(file);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_search(
      log, std::regex("127\\.0\\.0\\.1 - - \\[[^\\]]+\\] \"GET /health HTTP/1\\.1\" 200 3 "
                      "\"http://here\\.example/page\" \"tester %221%22 %C3%A9\" [0-9.]+\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\" 414 [0-9]+ \"-\" \"-\" [0-9.]+\n"))) << log;
}

// localhost is every loopback address the machine has.
TEST(FrontListen, LocalhostListensOnBothFamilies) {
  ServerProcess server({"--threads", "1", "--listen", "localhost:0"});
  ASSERT_TRUE(server.started()) << server.Log();
  const auto v4 = Ask(server.port(), Get("/health"));
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->status, 200);
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<std::uint16_t>(server.port()));
  addr.sin6_addr = in6addr_loopback;
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_loopback;
  const bool hasV6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  if (probe >= 0) close(probe);
  if (!hasV6) {
    close(fd);
    GTEST_SKIP() << "this machine has no IPv6 loopback";
  }
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  SendAll(fd, Get("/health"));
  Reader reader(fd);
  const auto v6 = reader.Next(10);
  close(fd);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->status, 200);
}

}  // namespace
}  // namespace velkor::serve::test
