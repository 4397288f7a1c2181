/*
 * Strict readers built on std::from_chars, which takes no leading space or plus sign and ignores
 * the locale; each writes its outputs only on success, so a caller's default survives a bad text.
 */
#include "host/options/option_value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace velkor::host {

bool ReadInteger(std::string_view text, long min, long max, long& out) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too big for a long sets ec, and trailing text, as in 80x, leaves ptr short of end.
  if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) return false;
  out = value;
  return true;
}

bool ReadInteger(std::string_view text, long& out) {
  return ReadInteger(text, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(), out);
}

bool ReadFinite(std::string_view text, double& out) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars also accepts inf and nan, which only the isfinite test turns away.
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool ReadHostPort(std::string_view text, std::string& host, long& port, long minPort) {
  // The last colon splits, so [::1]:8080 gives [::1] and 8080; an unbracketed ::1 splits into a
  // lone colon and 1, and that colon then fails the host name check.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  long value = 0;
  if (!ReadInteger(text.substr(colon + 1), minPort, 65535, value)) return false;
  std::string_view name = text.substr(0, colon);
  if (name.front() == '[') {
    if (name.size() < 3 || name.back() != ']') return false;
    name = name.substr(1, name.size() - 2);
    for (char c : name) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
  } else {
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    }
  }
  host = std::string(name);
  port = value;
  return true;
}

}  // namespace velkor::host
