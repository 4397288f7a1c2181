// The sockets of HttpFront on Boost.Asio and Boost.Beast's parser: listening,
// the caps on connections, one connection's requests in turn with their time
// limits, and the stop.
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "serve/http/content_coding.h"
#include "serve/http/http_front.h"
#include "serve/page/static_files.h"

namespace velkor::serve {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Connections being refused with a 503 at once, beyond the caps; past
// these a new connection is closed without a word.
constexpr int kMaxRefusing = 256;

class Connection;

// The open connections, counted in all and by client address.
struct Registry {
  std::mutex mutex;
  std::map<std::string, int> perClient;
  int open = 0;
  int refusing = 0;
  bool stopped = false;
  std::map<const Connection*, std::weak_ptr<Connection>> live;
};

// One client connection: its requests read and answered one after the
// other on its strand, so that pipelined requests are answered in order.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpFront& front, Registry& registry, asio::io_context& io,
             asio::thread_pool& requests, tcp::socket socket, std::string client, bool refused)
      : front_(front),
        registry_(registry),
        io_(io),
        requests_(requests),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        buffer_(kMaxHeaderBytes + 8192),
        client_(std::move(client)),
        refused_(refused) {}

  ~Connection() {
    std::lock_guard<std::mutex> hold(registry_.mutex);
    registry_.live.erase(this);
    if (refused_) {
      --registry_.refusing;
      return;
    }
    --registry_.open;
    const auto at = registry_.perClient.find(client_);
    if (at != registry_.perClient.end() && --at->second <= 0) registry_.perClient.erase(at);
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

  void Start() {
    if (refused_) {
      current_ = Blank();
      Reject(503, "too many connections; try again shortly");
      return;
    }
    WaitForRequest();
  }

  // At the stop: an idle connection or one still being read closes now,
  // one whose answer is being made closes after it.
  void Shutdown() {
    closing_ = true;
    if (state_ == State::Idle || state_ == State::Reading) Close();
  }

 private:
  enum class State { Idle, Reading, Busy, Closed };

  FrontRequest Blank() const {
    FrontRequest req;
    req.client = client_;
    req.start = Clock::now();
    req.when = std::time(nullptr);
    req.keepAlive = false;
    return req;
  }

  // timer_ fires what once, unless armed again or disarmed first.
  template <typename Then>
  void Arm(std::chrono::milliseconds after, Then what) {
    const unsigned generation = ++timerGeneration_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation, what](beast::error_code ec) {
      if (!ec && generation == self->timerGeneration_) what(*self);
    });
  }
  void Disarm() {
    ++timerGeneration_;
    timer_.cancel();
  }

  void WaitForRequest() {
    if (closing_) return Close();
    state_ = State::Idle;
    timedOut_ = false;
    if (buffer_.size() > 0) return ReadRequest();  // the next one, pipelined
    // An idle connection keeps no buffer.
    buffer_.shrink_to_fit();
    Arm(front_.options().idleTimeout, [](Connection& c) { c.Close(); });
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->state_ != State::Idle) return self->Close();
      self->ReadRequest();
    });
  }

  void ReadRequest() {
    state_ = State::Reading;
    current_ = Blank();
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    Arm(front_.options().requestTimeout, [](Connection& c) {
      c.timedOut_ = true;
      beast::error_code ignored;
      c.socket_.cancel(ignored);
    });
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRequest(ec); });
  }

  // The request as far as it came, for the log of a request refused
  // before it was whole: the parser takes the request line and each field
  // line out of the buffer as it reads them.
  void TakeWhatCame() {
    const auto& message = parser_->get();
    if (!message.target().empty()) return TakeHead(message);
    const auto data = buffer_.data();
    const std::string_view seen(static_cast<const char*>(data.data()), data.size());
    std::string_view line = seen.substr(0, std::min(seen.find("\r\n"), seen.find(' ') + 1025));
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    current_.method = std::string(line.substr(0, std::min<std::size_t>(space, 32)));
    line.remove_prefix(space + 1);
    line = line.substr(0, line.rfind(" HTTP/"));
    current_.target = std::string(line.substr(0, 1024));
    if (line.size() > 1024) current_.target += "...";
  }

  void TakeHead(const http::request<http::string_body>& message) {
    current_.method = std::string(message.method_string());
    current_.target = std::string(message.target());
    current_.version = message.version() == 10 ? 10 : 11;
    current_.keepAlive = message.keep_alive();
    for (const auto& field : message) {
      current_.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    const std::size_t mark = current_.target.find('?');
    current_.path = current_.target.substr(0, mark);
    current_.query = mark == std::string::npos ? std::string() : current_.target.substr(mark + 1);
  }

  void OnRequest(beast::error_code ec) {
    Disarm();
    if (state_ == State::Closed) return;
    if (timedOut_) {
      // Nothing at all came: a connection closed as idle, not a request.
      if (buffer_.size() == 0 && !parser_->got_some()) return Close();
      TakeWhatCame();
      return Reject(408, "the request did not come within " +
                             std::to_string(front_.options().requestTimeout.count() / 1000) + " s");
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // The request line is read whole before any field: without it, it
      // was the line that was too long.
      const bool line = parser_->get().target().empty();
      TakeWhatCame();
      if (line) {
        return Reject(414, "the request line is longer than " +
                               std::to_string(kMaxRequestLineBytes) + " bytes");
      }
      return Reject(431, "the request's header fields are longer than " +
                             std::to_string(kMaxHeaderBytes) + " bytes");
    }
    if (ec == http::error::body_limit) {
      TakeWhatCame();
      return Reject(413, "a request body may hold " + std::to_string(kMaxBodyBytes) +
                             " bytes at most; a GET needs none");
    }
    if (ec && (ec == http::error::end_of_stream || ec == http::error::partial_message ||
               ec.category() == asio::error::get_system_category() ||
               ec.category() == asio::error::get_misc_category())) {
      return Close();  // the client went, or the stop closed the connection
    }
    if (ec) {
      TakeWhatCame();
      return Reject(400, "the request is not valid HTTP/1.1 (" + ec.message() + ")");
    }
    TakeHead(parser_->get());
    if (current_.target.size() > kMaxRequestLineBytes) {
      return Reject(414, "the request line is longer than " + std::to_string(kMaxRequestLineBytes) +
                             " bytes");
    }
    parser_.reset();
    state_ = State::Busy;
    front_.RequestBegins();
    if (!front_.MayWait(current_)) return Write(Answer());
    // A client that closes while its map is made wants it no more: the map
    // gives up its place or its worker and its downloads at once, as nginx
    // gives up an upstream for a client that closed.
    gone_ = std::make_shared<host::CancelToken>();
    current_.clientGone = gone_.get();
    WatchClient(++watchGeneration_);
    // A request thread waits for the map; this connection's strand does
    // nothing meanwhile, and the event threads serve the others.
    asio::post(requests_, [self = shared_from_this(), work = asio::make_work_guard(io_)] {
      Outgoing out = self->Answer();
      asio::post(self->executor(),
                 [self, out = std::move(out)]() mutable { self->Write(std::move(out)); });
    });
  }

  // Until the answer is written: the end of the client's stream, or a
  // reset, cancels gone_. Bytes that come are the next request, pipelined;
  // they wait their turn, and nothing more is watched.
  void WatchClient(unsigned generation) {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(),
                                                generation](beast::error_code ec) {
      if (ec || generation != self->watchGeneration_ || self->state_ != State::Busy) return;
      char next = 0;
      const ssize_t n = ::recv(self->socket_.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return self->WatchClient(generation);
      }
      self->gone_->Cancel();
    });
  }

  Outgoing Answer() {
    try {
      return front_.Respond(current_);
    } catch (const std::exception& e) {
      return front_.Refuse(current_, 500, std::string("the request failed: ") + e.what());
    }
  }

  void Reject(int status, const std::string& text) {
    parser_.reset();
    state_ = State::Busy;
    front_.RequestBegins();
    Write(front_.Refuse(current_, status, text, status == 503));
  }

  using WithBody = http::response<http::string_body>;
  using WithoutBody = http::response<http::empty_body>;

  template <typename Message>
  void Fill(Message& message, Outgoing& out) {
    message.version(11);
    message.result(static_cast<unsigned>(out.status));
    for (const auto& [name, value] : out.headers) message.insert(name, value);
  }

  void Write(Outgoing out) {
    ++watchGeneration_;
    const bool clientGone = gone_ && gone_->Cancelled();
    gone_.reset();  // the request thread is done with it
    if (state_ == State::Closed || clientGone) {
      // nginx's code for a client that closed before its answer.
      front_.Log(current_, clientGone ? 499 : out.status, 0);
      front_.RequestEnds();
      return Close();
    }
    status_ = out.status;
    close_ = out.close || closing_;
    const bool body = !out.headOnly && !out.body.empty();
    bodyBytes_ = body ? out.body.size() : 0;
    Arm(front_.options().writeTimeout, [](Connection& c) { c.Close(); });
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnWritten(ec);
    };
    if (body) {
      auto& message = response_.emplace<WithBody>();
      Fill(message, out);
      message.body() = std::move(out.body);
      http::async_write(socket_, message, std::move(done));
    } else {
      auto& message = response_.emplace<WithoutBody>();
      Fill(message, out);
      http::async_write(socket_, message, std::move(done));
    }
  }

  void OnWritten(beast::error_code ec) {
    Disarm();
    response_.emplace<std::monostate>();
    front_.Log(current_, status_, ec ? 0 : bodyBytes_);
    front_.RequestEnds();
    if (ec || state_ == State::Closed) return Close();
    if (close_ || closing_) return Linger();
    WaitForRequest();
  }

  // Ends the sending side, then reads and drops what the client still sends
  // for a while: closing with its bytes unread would reset the connection,
  // and the client might lose the answer.
  void Linger() {
    state_ = State::Busy;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (!drop_) drop_ = std::make_unique<std::array<char, 4096>>();
    Arm(std::chrono::duration_cast<std::chrono::milliseconds>(kLinger),
        [](Connection& c) { c.Close(); });
    DropMore();
  }
  void DropMore() {
    socket_.async_read_some(asio::buffer(*drop_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || self->state_ == State::Closed) return self->Close();
                              self->DropMore();
                            });
  }

  void Close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    Disarm();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  HttpFront& front_;
  Registry& registry_;
  asio::io_context& io_;
  asio::thread_pool& requests_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  unsigned timerGeneration_ = 0;
  unsigned watchGeneration_ = 0;
  std::shared_ptr<host::CancelToken> gone_;  // the request's being made, if it may wait
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::variant<std::monostate, WithBody, WithoutBody> response_;
  std::unique_ptr<std::array<char, 4096>> drop_;
  const std::string client_;
  const bool refused_;
  FrontRequest current_;
  State state_ = State::Idle;
  bool timedOut_ = false;
  bool closing_ = false;
  bool close_ = false;
  int status_ = 0;
  std::size_t bodyBytes_ = 0;
};

std::string ClientAddress(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "-";
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

// Room for every connection the caps allow, within the hard limit.
void RaiseOpenFileLimit(int connections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(connections) + kMaxRefusing + 256;
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

struct HttpFront::Net {
  explicit Net(HttpFront& f, int requestThreads)
      : front(f), requests(static_cast<std::size_t>(std::max(1, requestThreads))) {}

  void Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept(asio::make_strand(io), [this, &acceptor](beast::error_code ec,
                                                                   tcp::socket socket) {
      // On the acceptors' strand, as the stop is.
      if (closed || ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, most likely: try again shortly rather than spin.
        auto pause = std::make_shared<asio::steady_timer>(accepting, std::chrono::milliseconds(50));
        pause->async_wait([this, &acceptor, pause](beast::error_code) { Accept(acceptor); });
        return;
      }
      Admit(std::move(socket));
      Accept(acceptor);
    });
  }

  void Admit(tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::string client = ClientAddress(socket);
    const FrontOptions& o = front.options();
    bool refused = false;
    {
      std::lock_guard<std::mutex> hold(registry.mutex);
      if (registry.stopped) return;
      const auto at = registry.perClient.find(client);
      const int fromClient = at == registry.perClient.end() ? 0 : at->second;
      if (registry.open >= o.maxConnections ||
          (o.maxConnectionsPerClient > 0 && fromClient >= o.maxConnectionsPerClient)) {
        if (registry.refusing >= kMaxRefusing) return;  // closed as it goes
        ++registry.refusing;
        refused = true;
      } else {
        ++registry.open;
        ++registry.perClient[client];
      }
    }
    auto connection = std::make_shared<Connection>(front, registry, io, requests, std::move(socket),
                                                   std::move(client), refused);
    {
      std::lock_guard<std::mutex> hold(registry.mutex);
      registry.live[connection.get()] = connection;
    }
    asio::post(connection->executor(), [connection] { connection->Start(); });
  }

  void Stop() {
    asio::post(accepting, [this] {
      closed = true;
      for (auto& acceptor : acceptors) {
        beast::error_code ignored;
        acceptor->close(ignored);
      }
      std::lock_guard<std::mutex> hold(registry.mutex);
      registry.stopped = true;
      for (auto& [key, weak] : registry.live) {
        if (auto connection = weak.lock()) {
          asio::post(connection->executor(), [connection] { connection->Shutdown(); });
        }
      }
    });
  }

  HttpFront& front;
  // Destroyed in reverse: what a handler still queued holds goes first.
  Registry registry;
  asio::io_context io;
  asio::thread_pool requests;
  // The acceptors and everything that touches them run on one strand.
  asio::strand<asio::io_context::executor_type> accepting{asio::make_strand(io)};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  bool closed = false;
};

HttpFront::HttpFront(const WmsService& wms, const TileService& tiles, std::string pageHtml,
                     const StaticFiles& files, FrontOptions options, std::FILE* log)
    : wms_(wms),
      tiles_(tiles),
      pageHtml_(std::move(pageHtml)),
      files_(files),
      options_(std::move(options)),
      log_(log) {
  // Files that never change are compressed once, not for every client.
  gzipped_["/"] = Gzip(pageHtml_);
  gzipped_["/index.html"] = gzipped_["/"];
  for (const std::string& name : files_.Names()) {
    const StaticFile* file = files_.Find(name);
    if (file != nullptr && CompressibleMediaType(file->mediaType)) {
      gzipped_["/leaflet/" + name] = Gzip(file->body);
    }
  }
  net_ = std::make_unique<Net>(*this, options_.threads);
}

HttpFront::~HttpFront() {
  if (net_) net_->requests.join();
}

bool HttpFront::Bind(std::string& error) {
  const bool v6 = options_.host.find(':') != std::string::npos;
  const std::string where =
      (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(options_.port);
  RaiseOpenFileLimit(options_.maxConnections);
  std::vector<tcp::endpoint> endpoints;
  std::string name = options_.host;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "localhost") {
    // The loopback of both families, whatever the hosts file lists
    // (RFC 6761): clients that resolve localhost to ::1 find the server too.
    endpoints = {tcp::endpoint(asio::ip::address_v4::loopback(), 0),
                 tcp::endpoint(asio::ip::address_v6::loopback(), 0)};
  } else {
    beast::error_code ec;
    tcp::resolver resolver(net_->io);
    const auto found = resolver.resolve(
        options_.host, "0", tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) {
      error = "cannot listen on " + where + ": " + ec.message();
      return false;
    }
    for (const auto& entry : found) {
      if (std::find(endpoints.begin(), endpoints.end(), entry.endpoint()) == endpoints.end()) {
        endpoints.push_back(entry.endpoint());
      }
    }
  }
  // With port 0 every address takes the port that the first got; should
  // that port be taken on another address, all begin again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    net_->acceptors.clear();
    addresses_.clear();
    int port = options_.port;
    beast::error_code first;
    bool retry = false;
    for (tcp::endpoint endpoint : endpoints) {
      endpoint.port(static_cast<unsigned short>(port));
      auto acceptor = std::make_unique<tcp::acceptor>(net_->accepting);
      beast::error_code e;
      acceptor->open(endpoint.protocol(), e);
      if (!e) acceptor->set_option(asio::socket_base::reuse_address(true), e);
      if (!e && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), e);
      if (!e) acceptor->bind(endpoint, e);
      if (!e) acceptor->listen(asio::socket_base::max_listen_connections, e);
      if (e) {
        // An address this machine does not have (::1 without IPv6) is
        // left out when another one listens.
        if (!first) first = e;
        if (e == asio::error::address_in_use && options_.port == 0 && !net_->acceptors.empty()) {
          retry = true;
          break;
        }
        continue;
      }
      port = acceptor->local_endpoint().port();
      addresses_.push_back(endpoint.address().to_string());
      net_->acceptors.push_back(std::move(acceptor));
    }
    if (retry) continue;
    const bool inUse = first == asio::error::address_in_use;
    if (net_->acceptors.empty() || inUse) {
      net_->acceptors.clear();
      error = "cannot listen on " + where + ": " + (first ? first.message() : "no address");
      return false;
    }
    port_ = port;
    for (auto& acceptor : net_->acceptors) net_->Accept(*acceptor);
    return true;
  }
  error = "cannot listen on " + where + ": no port free on every address";
  return false;
}

bool HttpFront::Run() {
  int threads = options_.eventThreads;
  if (threads <= 0) {
    threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 1, 4);
  }
  auto drive = [this] {
    for (;;) {
      try {
        net_->io.run();
        return;
      } catch (const std::exception& e) {
        if (log_ != nullptr) std::fprintf(log_, "velkor-serve: %s\n", e.what());
      }
    }
  };
  std::vector<std::thread> more;
  for (int i = 1; i < threads; ++i) more.emplace_back(drive);
  drive();
  for (std::thread& t : more) t.join();
  net_->requests.join();
  return true;
}

void HttpFront::Drain() { stopping_ = true; }

int HttpFront::ConnectionsOpen() const {
  std::lock_guard<std::mutex> hold(net_->registry.mutex);
  return static_cast<int>(net_->registry.live.size());
}

void HttpFront::Halt() { net_->io.stop(); }

void HttpFront::Stop() {
  Drain();
  net_->Stop();
}

}  // namespace velkor::serve
