/*
 * Serves HTTP on a loopback port from threads of its own. The constructor listens and starts
 * AcceptLoop, which gives each connection a thread in ServeConnection; that reads request heads
 * and hands them to Answer until the connection ends. Answer records the request, then sends a
 * redirect, an injected fault or the synthetic tile. mutex_ guards the rules, counters and open
 * sockets that the test and the server threads share. Stop shuts the sockets down to wake the
 * threads, then joins the accept thread before the connection threads.
 */
#include "tile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "host/codecs/png_codec.h"
#include "host/sources/synthetic_tile_service.h"
#include "png_files.h"

namespace velkor::host::test {

namespace {

// Checked before each chunk is added, so the buffer can reach 16384 + 4096 = 20480 bytes before an
// unfinished head ends the connection.
constexpr std::size_t kMaxHeadBytes = 16384;

// send may take only part of the data, so this loops until all of it is handed over. MSG_NOSIGNAL
// turns a connection the client closed into an error; otherwise SIGPIPE would end the whole test
// process. On false, part of the data may already be sent.
bool SendAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Other";
  }
}

// A location that is not empty marks a redirect: it adds the Location header and makes Answer skip
// the faults.
struct Reply {
  int status = 200;
  std::string contentType = "text/plain";
  Bytes body;
  bool retryAfter = false;
  std::string location;
};

Reply Text(int status, const std::string& text, bool retryAfter = false) {
  Reply reply;
  reply.status = status;
  reply.body.assign(text.begin(), text.end());
  reply.retryAfter = retryAfter;
  return reply;
}

std::string HeadOf(const Reply& reply, std::size_t contentLength) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                     "\r\nContent-Type: " + reply.contentType + "\r\n";
  // A 204 has no body, and so no length.
  if (reply.status != 204) head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  if (reply.retryAfter) head += "Retry-After: 1\r\n";
  if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
  return head + "\r\n";
}

// The value of a header in a request head, names in any case.
std::string HeaderValue(const std::string& head, const std::string& name) {
  // Begins at the first line end, which skips the request line.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t start = at + 2;
    // The last header has no line end, as the head was cut before the blank line. find then gives
    // npos, substr stops at the end of the head, and the loop ends after this line.
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    // Equal lengths come first: they keep the comparison within the line, and a line without a
    // colon (npos) never matches.
    if (colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      const std::size_t value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
    at = end;
  }
  return {};
}

Reply PngReply(const Bytes& file) {
  Reply reply;
  reply.body = file;
  reply.contentType = "image/png";
  return reply;
}

Bytes HalfClearTile() {
  PngPicture picture = FlatPicture(256, 256, PngLayout::Rgba, 8, {40, 120, 60, 255});
  // Samples run row by row, four to a pixel, alpha at offset 3. In the top row x = 127 clears
  // sample 511, while sample 515 of x = 128 stays 255. The cleared pixels keep their colour.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 128; ++x) picture.samples[4 * (256 * y + x) + 3] = 0;
  return WritePngFile(picture);
}

}  // namespace

TileServer::TileServer() {
  // SOCK_CLOEXEC keeps the socket out of programs the tests start, which could otherwise hold the
  // port open after Stop.
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("cannot open a socket");
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // any free port: suites run side by side
  socklen_t length = sizeof address;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 128) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    close(listenFd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // getsockname has replaced the 0 with the port the system chose.
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread(&TileServer::AcceptLoop, this);
}

TileServer::~TileServer() { Stop(); }

void TileServer::Inject(Fault fault, const std::string& url, int times) {
  std::lock_guard<std::mutex> hold(mutex_);
  rules_.push_back(Rule{fault, url, times});
}

void TileServer::Redirect(const std::string& url, const std::string& location, int status) {
  std::lock_guard<std::mutex> hold(mutex_);
  redirects_[url] = {location, status};
}

std::string TileServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

int TileServer::RequestCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

// A request already waiting keeps the delay it began with.
void TileServer::SetSlowness(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> hold(mutex_);
  slowness_ = delay;
}

int TileServer::Hanging() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return hanging_;
}

int TileServer::HangsClosedByClient() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return hangsClosedByClient_;
}

int TileServer::RequestCount(const std::string& url) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // find, not operator[], so that asking about a URL does not add it to what Urls returns.
  const auto it = counts_.find(url);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> TileServer::Urls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> urls;
  for (const auto& [url, count] : counts_) urls.push_back(url);
  return urls;
}

std::vector<std::string> TileServer::Hosts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return hosts_;
}

std::vector<std::string> TileServer::UserAgents() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return userAgents_;
}

// A second call returns at once, so the destructor may follow an explicit Stop. stopping_ is set
// before the sockets are shut down, so a thread woken by the shutdown finds it true.
void TileServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes accept() and every recv(); the threads close their own sockets.
    shutdown(listenFd_, SHUT_RDWR);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  // Once the accept thread has ended, no connection thread can be added, and the swap below takes
  // them all.
  acceptThread_.join();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    threads.swap(connectionThreads_);
  }
  // Joined without the mutex, because a connection thread needs it in CloseConnection before it
  // can end.
  for (std::thread& t : threads) t.join();
  close(listenFd_);
}

void TileServer::AcceptLoop() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Checking stopping_ and registering the socket under one lock leaves no gap: either Stop
    // finds the socket in connections_ and shuts it down, or this loop sees stopping_ and closes
    // it.
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) continue;
    connections_.insert(fd);
    connectionThreads_.emplace_back(&TileServer::ServeConnection, this, fd);
  }
}

// Erases and closes under one lock. Otherwise the system could give the number to a new socket
// while it is still listed here, and Stop would shut down the wrong one. The caller must not hold
// mutex_, which is not recursive.
void TileServer::CloseConnection(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  connections_.erase(fd);
  close(fd);
}

void TileServer::ServeConnection(int fd) {
  // Outlives a single request: bytes read past the end of one head are the start of the next
  // request on the connection.
  std::string buffer;
  for (;;) {
    std::size_t end = 0;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      // Zero is the client's orderly end or Stop's shutdown, a negative value an error; each ends
      // the connection.
      if (n <= 0 || buffer.size() > kMaxHeadBytes) return CloseConnection(fd);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    // "GET TARGET HTTP/1.1"; requests for tiles have no body.
    const std::size_t space1 = head.find(' ');
    // Without a first space, space1 + 1 wraps round to 0 and this search finds nothing either;
    // both are checked before the target is cut out.
    const std::size_t space2 = head.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos) return CloseConnection(fd);
    const std::string target = head.substr(space1 + 1, space2 - space1 - 1);
    // On false, Answer has closed the socket already. Closing it again here could hit a new
    // connection with the same number.
    if (!Answer(fd, target, HeaderValue(head, "Host"), HeaderValue(head, "User-Agent"))) return;
  }
}

// The caller holds mutex_; requestNumber counts from 1. Only the one winning rule matters, even
// when it is used up: with Busy for every tile and then NotFound twice for one URL, that URL
// answers 404, 404 and then its tile, not 503.
Fault TileServer::FaultFor(const std::string& url, int requestNumber) const {
  const Rule* chosen = nullptr;
  for (const Rule& rule : rules_) {
    if (!rule.url.empty() && rule.url != url) continue;
    if (chosen != nullptr && !chosen->url.empty() && rule.url.empty()) continue;
    chosen = &rule;
  }
  if (chosen == nullptr || (chosen->times >= 0 && requestNumber > chosen->times))
    return Fault::None;
  return chosen->fault;
}

bool TileServer::Answer(int fd, const std::string& target, const std::string& host,
                        const std::string& agent) {
  // Built from the Host header, so rules and counts go by the host the client asked for, although
  // it is connected to the loopback address.
  const std::string url = "http://" + host + target;
  Fault fault = Fault::None;
  Reply reply;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    ++requests_;
    hosts_.push_back(host);
    userAgents_.push_back(agent);
    // Counted before the rule is chosen, so the first request is number 1. Redirected requests
    // count too.
    fault = FaultFor(url, ++counts_[url]);
    const auto redirect = redirects_.find(url);
    if (redirect != redirects_.end()) {
      // Before any fault: the tile is no longer here.
      reply = Text(redirect->second.second, "moved");
      reply.location = redirect->second.first;
      fault = Fault::None;
    } else if (fault == Fault::Slow) {
      // The wait releases the mutex, so other connections are served meanwhile, and Stop cuts it
      // short.
      stopped_.wait_for(hold, slowness_, [this] { return stopping_; });
    } else if (fault == Fault::Hang) {
      ++hanging_;
      // The poll below has no time limit; with the mutex held, it would block every other
      // connection and Stop.
      hold.unlock();
      // Until the client closes its end (what a client that gave up does)
      // or Stop shuts the socket down; what else comes is dropped.
      bool closedByClient = false;
      for (;;) {
        pollfd watch{fd, POLLIN | POLLRDHUP, 0};
        if (poll(&watch, 1, -1) < 0) break;
        char chunk[4096];
        if (recv(fd, chunk, sizeof chunk, 0) > 0) continue;
        hold.lock();
        // Stop sets stopping_ before it shuts the socket down, so an end seen while it is still
        // false came from the client.
        closedByClient = !stopping_;
        hold.unlock();
        break;
      }
      hold.lock();
      --hanging_;
      if (closedByClient) ++hangsClosedByClient_;
      hold.unlock();
      // Only after the unlock, since CloseConnection takes the same mutex.
      CloseConnection(fd);
      return false;
    }
  }

  if (reply.location.empty()) {
    switch (fault) {
      case Fault::NotFound:
        reply = Text(404, "no such tile");
        break;
      case Fault::Gone:
        reply = Text(410, "this tile is gone");
        break;
      case Fault::NoContent:
        reply = Text(204, "");
        break;
      case Fault::ServerError:
        reply = Text(500, "internal error");
        break;
      case Fault::Busy:
        reply = Text(503, "busy", true);
        break;
      case Fault::TooManyRequests:
        reply = Text(429, "slow down", true);
        break;
      case Fault::Reset: {
        // Closing with a zero linger time sends a reset instead of an end.
        const linger now{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        CloseConnection(fd);
        return false;
      }
      case Fault::Html:
        reply = Text(200, "<html><body>Service unavailable</body></html>");
        reply.contentType = "text/html";
        break;
      case Fault::Empty:
        reply = Text(200, "");
        reply.contentType = "image/jpeg";
        break;
      case Fault::WrongSize: {
        const Bytes pixels(128 * 128 * 3, 0x80);
        reply.body = EncodePng(pixels.data(), 128, 128);
        reply.contentType = "image/png";
        break;
      }
      case Fault::ClearPng:
        reply = PngReply(WritePngFile(FlatPicture(256, 256, PngLayout::Rgba, 8, {0, 0, 0, 0})));
        break;
      case Fault::HalfClearPng:
        reply = PngReply(HalfClearTile());
        break;
      case Fault::TranslucentPng:
        reply =
            PngReply(WritePngFile(FlatPicture(256, 256, PngLayout::Rgba, 8, {64, 0, 192, 128})));
        break;
      case Fault::DeepPng:
        // 80 * 257 = 20560 = 0x5050: both bytes of the 16-bit sample are 80, so its high byte is
        // the 8-bit value.
        reply = PngReply(WritePngFile(
            FlatPicture(256, 256, PngLayout::Rgb, 16, {80 * 257, 90 * 257, 180 * 257})));
        break;
      // Slow has done its waiting above, and CutShort differs only in how the reply is sent. Hang
      // has returned before this point.
      case Fault::None:
      case Fault::Slow:
      case Fault::Hang:
      case Fault::CutShort: {
        TileResponse tile = AnswerTileUrl(url);
        reply.status = tile.status;
        if (!tile.contentType.empty()) reply.contentType = tile.contentType;
        reply.body = std::move(tile.body);
        break;
      }
    }
  }

  // The head announces the full length but half the body follows, rounded down: a tile of 1001
  // bytes is announced as 1001 and ends after 500.
  if (fault == Fault::CutShort) {
    const std::string head = HeadOf(reply, reply.body.size());
    SendAll(fd, head.data(), head.size());
    SendAll(fd, reply.body.data(), reply.body.size() / 2);
    CloseConnection(fd);
    return false;
  }
  std::string message = HeadOf(reply, reply.body.size());
  if (reply.status != 204) message.append(reply.body.begin(), reply.body.end());
  if (!SendAll(fd, message.data(), message.size())) {
    CloseConnection(fd);
    return false;
  }
  return true;
}

}  // namespace velkor::host::test
