// One HTTP answer as the server's parts produce it. Every answer goes out
// through HttpFront::Send, the one place to add headers and counters.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velkor::serve {

struct Answer {
  int status = 200;
  std::string mediaType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // What the answer was, for logs and counters: "GetMap", "GetCapabilities",
  // "exception", "page", "file", "error".
  std::string kind;
  // The WMS operation asked for, for the counters ("GetMap",
  // "GetCapabilities"); empty where there is none.
  std::string operation;
};

}  // namespace velkor::serve
