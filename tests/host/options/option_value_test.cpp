/*
 * Pins down which texts the option parsers take: only a whole text that is one value within
 * bounds, with a false return for the rest. The integer and host-port tests walk tables in which
 * an empty optional or a null host marks a refusal.
 */
#include "host/options/option_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velkor::host {
namespace {

TEST(ReadInteger, TakesTheWholeTextWithinItsRange) {
  struct Case {
    const char* text;
    std::optional<long> value;
  } cases[] = {
      {"14", 14},    {"0", 0},     {"-3", {}},  // below 0
      {"65536", {}}, {"", {}},     {" 1", {}},  {"1 ", {}},
      {"+1", {}},    {"0x10", {}}, {"1e3", {}}, {"99999999999999999999", {}},
  };
  for (const Case& c : cases) {
    // -7 lies outside 0 to 65535, so no accepted text can produce it; value_or(-7) below then
    // expects the same number wherever the text is refused.
    long out = -7;
    const bool ok = ReadInteger(c.text, 0, 65535, out);
    EXPECT_EQ(ok, c.value.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(out, c.value.value_or(-7)) << '"' << c.text << "\": untouched on failure";
  }
}

TEST(ReadFinite, RefusesWhatIsNotOneFiniteNumber) {
  double out = 0;
  EXPECT_TRUE(ReadFinite("-12.5e-1", out));
  // -1.25 has an exact binary form, so plain equality holds.
  EXPECT_EQ(out, -1.25);
  for (const char* text : {"", "nan", "inf", "1.0.0", "1,5", " 2"}) {
    EXPECT_FALSE(ReadFinite(text, out)) << '"' << text << '"';
  }
}

TEST(ReadHostPort, NamesAddressesAndBracketedIpv6) {
  struct Case {
    const char* text;
    long minPort;
    const char* host;  // null: refused
    long port;
  } cases[] = {
      {"127.0.0.1:8080", 1, "127.0.0.1", 8080},
      {"tile-1.example:80", 1, "tile-1.example", 80},
      {"[::1]:443", 1, "::1", 443},
      {"0.0.0.0:0", 0, "0.0.0.0", 0},
      {"0.0.0.0:0", 1, nullptr, 0},  // port 0 only where any free port is meant
      {"localhost", 1, nullptr, 0},
      {":80", 1, nullptr, 0},
      {"host:65536", 1, nullptr, 0},
      {"[::1:80", 1, nullptr, 0},
      {"[]:80", 1, nullptr, 0},
      {"a b:80", 1, nullptr, 0},
      {"host/x:80", 1, nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string host = "unset";
    long port = -1;
    const bool ok = ReadHostPort(c.text, host, port, c.minPort);
    EXPECT_EQ(ok, c.host != nullptr) << c.text;
    // Only an accepted text has its outputs compared; what a refusal leaves in host and port is
    // not pinned here.
    if (ok && c.host != nullptr) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace velkor::host
