/*
 * Checks how the server's public base URL is worked out from a peer address, request headers and
 * configured rules. ResolvePublicBase is fed a table of peers and headers through a lookup
 * function built from a map, and the resulting Url() is compared as text. ParsePublicUrl is tested
 * on its own with good and bad URLs, and also fills the base of the rules for the test of a fixed
 * URL.
 */
#include "serve/service/public_base.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velkor::serve {
namespace {

// The map is captured by value, so the lookup stays valid after the argument is gone. A missing
// field reads as an empty string, and names must match in exact case.
HeaderLookup Headers(std::map<std::string, std::string> fields) {
  return [fields](std::string_view name) {
    const auto it = fields.find(std::string(name));
    return it == fields.end() ? std::string() : it->second;
  };
}

// Who may say where the server is: only a trusted peer's forwarded fields
// count, and only values fit to be repeated in a link.
TEST(PublicBase, ForwardedFieldsCountOnlyFromTrustedProxies) {
  PublicBaseRules rules;
  // Stands in whenever Host is missing or unfit for a link, as the second and third cases show.
  rules.fallbackHost = "127.0.0.1:8080";
  rules.trustedProxies = {"10.0.0.5", "::1"};
  struct Case {
    const char* name;
    std::string peer;
    std::map<std::string, std::string> headers;
    std::string url;
  };
  // Each row gives a peer, its headers and the URL expected. In the trusted X-Forwarded row,
  // scheme, host and prefix all replace the request's own, and "/velkor/" loses its last slash.
  // The IPv4-mapped row sends no host, so https is joined to the fallback host. In lists the last
  // value wins, as the nearest proxy adds its own at the end.
  const Case cases[] = {
      {"plain request", "192.0.2.7", {{"Host", "maps.example:8123"}}, "http://maps.example:8123"},
      {"no Host", "192.0.2.7", {}, "http://127.0.0.1:8080"},
      {"a Host fit for no link", "192.0.2.7", {{"Host", "a\"><script>"}}, "http://127.0.0.1:8080"},
      {"untrusted peer's X-Forwarded-*",
       "192.0.2.7",
       {{"Host", "h:1"},
        {"X-Forwarded-Proto", "https"},
        {"X-Forwarded-Host", "evil.example"},
        {"X-Forwarded-Prefix", "/x"}},
       "http://h:1"},
      {"trusted peer's X-Forwarded-*",
       "10.0.0.5",
       {{"Host", "h:1"},
        {"X-Forwarded-Proto", "https"},
        {"X-Forwarded-Host", "maps.example"},
        {"X-Forwarded-Prefix", "/velkor/"}},
       "https://maps.example/velkor"},
      {"trusted peer as IPv4-mapped",
       "::ffff:10.0.0.5",
       {{"X-Forwarded-Proto", "https"}},
       "https://127.0.0.1:8080"},
      {"trusted IPv6 peer, Forwarded's last element",
       "::1",
       {{"Host", "h:1"},
        {"Forwarded",
         "for=1.2.3.4;proto=http;host=a.example, for=5.6.7.8;proto=https;host=\"b.example\""}},
       "https://b.example"},
      {"the nearest proxy's value in a list",
       "10.0.0.5",
       {{"X-Forwarded-Proto", "http, https"}, {"X-Forwarded-Host", "a.example, b.example"}},
       "https://b.example"},
      {"a prefix that climbs is ignored",
       "10.0.0.5",
       {{"Host", "h"}, {"X-Forwarded-Prefix", "/a/../../etc"}},
       "http://h"},
      {"a scheme that is neither",
       "10.0.0.5",
       {{"Host", "h"}, {"X-Forwarded-Proto", "gopher"}},
       "http://h"},
  };
  for (const Case& c : cases) {
    // Puts the row's name into a failure message, which would otherwise show just the two URLs.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolvePublicBase(rules, c.peer, Headers(c.headers)).Url(), c.url);
  }
}

TEST(PublicBase, AFixedPublicUrlWinsOverEveryHeader) {
  PublicBaseRules rules;
  std::string why;
  ASSERT_TRUE(ParsePublicUrl("https://maps.example:8443/velkor/", rules.base, why)) << why;
  rules.fixed = true;
  // The peer is trusted on purpose: its X-Forwarded-Host would count if the base were not fixed.
  rules.trustedProxies = {"10.0.0.5"};
  EXPECT_EQ(ResolvePublicBase(rules, "10.0.0.5",
                              Headers({{"Host", "h"}, {"X-Forwarded-Host", "other.example"}}))
                .Url(),
            "https://maps.example:8443/velkor");
}

TEST(PublicBase, PublicUrlIsCheckedOnTheCommandLine) {
  const char* good[] = {"http://h", "https://maps.example/", "http://[::1]:8080/a/b-c_d.e~f"};
  // Refused in turn for: no scheme, a scheme other than http or https, user information, a query,
  // a path that climbs, an empty host, a space, and an empty path segment.
  const char* bad[] = {"maps.example",    "ftp://h",   "http://user@h/", "http://h/a?b=c",
                       "http://h/a/../b", "http:///x", "http://h/a b",   "http://h//x"};
  for (const char* text : good) {
    PublicBase base;
    std::string why;
    EXPECT_TRUE(ParsePublicUrl(text, base, why)) << text << ": " << why;
  }
  for (const char* text : bad) {
    PublicBase base;
    std::string why;
    EXPECT_FALSE(ParsePublicUrl(text, base, why)) << text;
  }
}

}  // namespace
}  // namespace velkor::serve
