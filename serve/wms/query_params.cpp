/*
 * Splits a raw query string into a map of upper-cased names and decoded values, and holds the
 * ASCII helpers for comparing them. Parse cuts at '&' and '=' before it decodes, so an escaped
 * separator inside a value stays part of that value. Checks for control characters and repeated
 * names come after decoding, when different spellings of the same text have become equal. Find
 * then looks names up exactly as stored.
 */
#include "serve/wms/query_params.h"

namespace velkor::serve {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Control characters have no place in a WMS value and would end up in the
// access log and in exception texts.
bool HasControl(const std::string& text) {
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would count as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". After a false return out holds
// the part before the broken escape.
bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      // A digit past the end counts as invalid, so "%4" at the end of the text fails without a
      // read beyond it.
      const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
  }
  return true;
}

std::string ToUpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool QueryParams::Parse(std::string_view query, QueryParams& out, std::string& error) {
  out.values_.clear();
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    // Moved on before the continue below, which would otherwise loop forever. At the last pair
    // start becomes size + 1 and ends the loop; an empty query gives one empty pair and succeeds
    // with no values.
    start = end + 1;
    if (pair.empty()) continue;  // "a=1&&b=2" and a trailing '&', as clients send

    const std::size_t equals = pair.find('=');
    std::string name, value;
    // Without a '=', equals is npos, so the whole pair is the name and the value stays empty. Only
    // the first '=' divides: "a=b=c" has the value "b=c".
    if (!PercentDecode(pair.substr(0, equals), name) ||
        (equals != std::string_view::npos && !PercentDecode(pair.substr(equals + 1), value))) {
      error = "the query has a '%' that is not followed by two hexadecimal digits";
      return false;
    }
    if (HasControl(name) || HasControl(value)) {
      error = "the query holds a control character";
      return false;
    }
    name = ToUpperAscii(name);
    if (name.empty()) continue;
    // emplace leaves an existing entry as it is, so the first value can be compared with the new
    // one. "width=5&WIDTH=5" passes, as both names are upper-case by now.
    const auto [at, inserted] = out.values_.emplace(name, value);
    if (!inserted && at->second != value) {
      error = "the parameter " + name + " is given twice with different values";
      return false;
    }
  }
  return true;
}

// A name in lower case is never found. The pointer leads into the map and is void after the next
// Parse into the same object.
const std::string* QueryParams::Find(std::string_view upperName) const {
  const auto at = values_.find(upperName);
  return at == values_.end() ? nullptr : &at->second;
}

}  // namespace velkor::serve
