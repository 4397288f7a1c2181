// velkor-serve's command line, checked before anything is loaded.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/sources/http_fetcher.h"

namespace velkor::serve {

enum ServeExit : int {
  kServeOk = 0,      // stopped by SIGINT or SIGTERM, or --help, --version
  kServeUsage = 2,   // bad command line
  kServePlugin = 3,  // the plug-in did not load or does not serve the layers
  kServeListen = 4,  // the address is in use or cannot be listened on
  kServeCut = 5,     // stopped by a signal, but maps still running were cut
  kServeFailed = 8,  // anything else
};

// SyntheticPhoto: the synthetic source in its photographic texture.
enum class ServeSource { Synthetic, SyntheticPhoto, Http };

struct ServeOptions {
  bool help = false;
  bool version = false;
  std::string host = "127.0.0.1";  // loopback unless told otherwise
  int port = 8080;                 // 0: any free port (printed at start)
  ServeSource source = ServeSource::Synthetic;
  std::string plugin;  // empty: the one beside the tool
  host::HttpOptions http;
  int threads = 0;  // workers that drive the plug-in; 0: one per core
  std::size_t memoryCacheBytes = std::size_t{512} << 20;
  int maxEdgePx = 4096;
  int maxAgeSeconds = 3600;  // how long caches may keep maps; 0: no-store
  // After SIGINT or SIGTERM, how long to go on serving with /health at 503
  // so that a load balancer takes the instance out first; 0: stop at once.
  int drainSeconds = 0;
  // Once stopping, how long the maps being made may take to finish.
  int stopTimeoutSeconds = 10;
  // A GetMap's whole time, and the part of it spent waiting to start.
  int requestTimeoutSeconds = 30;
  int queueTimeoutSeconds = 10;
  // The images of the maps being made, estimated; 0: no budget.
  std::size_t maxMemoryBytes = std::size_t{1024} << 20;
  int maxQueued = 2048;  // maps waiting to start
  // The capabilities' and the page's address, as "scheme://host[:port]/prefix";
  // empty: from the request, with Forwarded and X-Forwarded-* from the
  // trusted proxies only.
  std::string publicUrl;
  std::vector<std::string> trustedProxies;  // addresses, as the peer's
  bool quiet = false;
  // The front.
  std::string accessLogPath;  // empty: stderr
  std::string portFile;       // written once listening; empty: none
  bool cors = true;
  int maxConnections = 4096;
  int maxClientConnections = 1024;  // 0: no cap per client address
  int keepAliveSeconds = 75;
};

struct ParsedServeCommandLine {
  bool ok = false;
  std::string error;  // one line, when !ok
  ServeOptions options;
};

// args without the program name; values as the next argument or after '='.
ParsedServeCommandLine ParseServeCommandLine(const std::vector<std::string>& args);

std::string ServeHelpText();

}  // namespace velkor::serve
