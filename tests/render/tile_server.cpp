/*
 * Runs an HTTP server on a loopback port in a thread of its own. The constructor installs the
 * handler, binds, starts the thread and waits until the server runs, so the address is usable as
 * soon as the object exists. The handler records each request, then answers with the mode's
 * failure or with the synthetic tile for the URL asked for.
 */
#include "tile_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "render/codecs/png_codec.h"
#include "render/sources/synthetic_tile_service.h"

namespace velkor::render::test {

TileServer::TileServer(ServerMode mode)
    : mode_(mode), server_(std::make_unique<httplib::Server>()) {
  server_->Get("/", [this](const httplib::Request& request, httplib::Response& response) {
    ++requests_;
    const std::string host = request.get_header_value("Host");
    // This URL is both the key for a first attempt and what the synthetic service answers, so the
    // same target under two hosts counts as two tiles.
    const std::string url = "http://" + host + request.target;
    bool firstTime = false;
    {
      // httplib may run handlers on several threads at once. The lock ends before the switch, so a
      // sleeping answer holds up no other request's bookkeeping.
      std::lock_guard<std::mutex> hold(mutex_);
      hosts_.push_back(host);
      userAgents_.push_back(request.get_header_value("User-Agent"));
      firstTime = seen_.insert(url).second;
    }
    switch (mode_) {
      case ServerMode::Tiles:
        break;
      case ServerMode::FirstAttemptSlow:
        if (firstTime) std::this_thread::sleep_for(std::chrono::seconds(1));
        break;
      case ServerMode::FirstAttempt503:
        // A repeated URL leaves the switch and gets its tile; a new one falls into the 503 below.
        if (!firstTime) break;
        [[fallthrough]];
      case ServerMode::Always503:
        response.status = 503;
        response.set_header("Retry-After", "1");
        response.set_content("busy", "text/plain");
        return;
      case ServerMode::NotFound:
        response.status = 404;
        response.set_content("no such tile", "text/plain");
        return;
      case ServerMode::NotAnImage:
        response.status = 200;
        response.set_content("<html><body>Service unavailable</body></html>", "text/html");
        return;
      case ServerMode::WrongSize: {
        const Bytes pixels(128 * 128 * 3, 0x80);
        const Bytes png = EncodePng(pixels.data(), 128, 128);
        response.status = 200;
        response.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
        return;
      }
    }
    const TileResponse tile = AnswerTileUrl(url);
    response.status = tile.status;
    response.set_content(reinterpret_cast<const char*>(tile.body.data()), tile.body.size(),
                         tile.contentType.empty() ? "text/plain" : tile.contentType.c_str());
  });

  // Binding comes before the thread starts, so port_ is set by the time anything listens or asks
  // for the address.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Bounded: a server that never comes up fails the test, not the suite.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    // 500 waits of 10 ms give the server about 5 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!server_->is_running()) throw std::runtime_error("the tile server did not start");
}

TileServer::~TileServer() { Stop(); }

void TileServer::Stop() {
  // After a join the thread is no longer joinable, so the destructor's call does nothing when a
  // test has already stopped the server.
  if (!thread_.joinable()) return;
  server_->stop();
  // The thread uses server_ through this, so it must end before the members are destroyed.
  thread_.join();
}

std::string TileServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TileServer::Hosts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return hosts_;
}

std::vector<std::string> TileServer::UserAgents() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return userAgents_;
}

}  // namespace velkor::render::test
