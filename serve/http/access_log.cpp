/*
 * Turns the record of a finished request into one access log line, and a time into an HTTP date.
 * Text from the client passes through Printable before it is joined to the line. Times are UTC
 * from gmtime_r, which fills the caller's struct.
 */
#include "serve/http/access_log.h"

#include <cstdio>

namespace velkor::serve {

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Without the unsigned step a byte such as 0xC3 could be negative and print as FFFFFFC3.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      // Room for the percent sign, two hex digits and the NUL: a newline becomes %0A.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::string AccessLogLine(const AccessRecord& r) {
  std::tm utc{};
  gmtime_r(&r.when, &utc);
  char when[40];
  std::strftime(when, sizeof when, "[%d/%b/%Y:%H:%M:%S +0000]", &utc);
  char tail[64];
  std::snprintf(tail, sizeof tail, " %.3f\n", r.seconds);
  auto quoted = [](const std::string& text) {
    return "\"" + (text.empty() ? std::string("-") : Printable(text)) + "\"";
  };
  return Printable(r.client) + " - - " + when + " " + quoted(r.requestLine) + " " +
         std::to_string(r.status) + " " + std::to_string(r.bodyBytes) + " " + quoted(r.referer) +
         " " + quoted(r.userAgent) + tail;
}

std::string HttpDate(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

}  // namespace velkor::serve
