// The key-value pairs of a WMS request, as a client sends them in the query
// of a GET: names in any case, values percent-encoded.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::serve {

class QueryParams {
 public:
  // Splits on '&', decodes "%XX" and '+' in names and values and upper-cases
  // the names. false, with a reason in error, for a broken escape, a control
  // character or a name given twice with different values (which one the
  // client meant is anybody's guess; the same value twice is harmless).
  static bool Parse(std::string_view query, QueryParams& out, std::string& error);

  // The value of the upper-case name, or nullptr if it was not given.
  const std::string* Find(std::string_view upperName) const;
  bool Has(std::string_view upperName) const { return Find(upperName) != nullptr; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// "%XX" and '+' decoded; false for a '%' without two hex digits after it.
bool PercentDecode(std::string_view text, std::string& out);

// ASCII upper and lower case; WMS names and keywords are ASCII.
std::string ToUpperAscii(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace velkor::serve
