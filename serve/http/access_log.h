// The access log in the combined format that nginx and Apache write, with
// the time the answer took at the end, so that the usual log tools read it:
//
//   127.0.0.1 - - [19/Dec/2026:04:41:59 +0000] "GET /wms?... HTTP/1.1" 200 869 "-" "QGIS/3.28"
//   0.012
//
// Every field a client chose is escaped: bytes outside printable ASCII, the
// quote and the backslash become %XX, so that no client can write lines or
// terminal codes into the log.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace velkor::serve {

struct AccessRecord {
  std::string client;       // the peer's address
  std::string requestLine;  // "GET /wms?... HTTP/1.1" as sent, or what came of it
  int status = 0;
  std::size_t bodyBytes = 0;  // body bytes sent
  std::string referer;        // empty: "-"
  std::string userAgent;      // empty: "-"
  std::time_t when = 0;       // when the request came
  double seconds = 0;         // from its first byte to its answer written
};

std::string Printable(std::string_view text);

// One line, ending in a newline.
std::string AccessLogLine(const AccessRecord& record);

// "Sat, 19 Dec 2026 04:41:59 GMT", RFC 9110's form of a date.
std::string HttpDate(std::time_t when);

}  // namespace velkor::serve
