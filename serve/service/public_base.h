// The address clients reach the server under, for the links of the
// capabilities: scheme, host and path prefix. Given with --public-url, or
// taken from the request: its Host, and behind a proxy the proxy's
// Forwarded or X-Forwarded-Proto/Host/Prefix, believed only from the
// addresses given with --trusted-proxy (anybody else could send them to
// make the capabilities point elsewhere).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::serve {

struct PublicBase {
  std::string scheme = "http";  // "http" or "https"
  std::string host;             // name or address, with ":port" if any
  std::string prefix;           // "" or "/a/b", no slash at the end

  // "scheme://host/prefix", no slash at the end.
  std::string Url() const { return scheme + "://" + host + prefix; }
};

struct PublicBaseRules {
  bool fixed = false;  // --public-url given: it is the answer, whatever the request
  PublicBase base;
  std::vector<std::string> trustedProxies;  // peer addresses, in their canonical text
  // Where the server listens, for a request without a usable Host.
  std::string fallbackHost;
};

// "http://maps.example:8080/velkor/" and the like: http or https, a host as
// PlainHost takes it, an optional path of plain characters (no query, no
// fragment, no "..", no user part). false with the reason.
bool ParsePublicUrl(std::string_view text, PublicBase& base, std::string& why);

// A host field fit to be repeated in links: a name or an address, and a port.
bool PlainHost(std::string_view host);

// A literal IPv4 or IPv6 address.
bool IsIpAddress(const std::string& text);

// The request's headers by name (any case); several fields of one name
// joined with ", ", as HTTP allows. Empty when absent.
using HeaderLookup = std::function<std::string(std::string_view name)>;

// The base for one request: the fixed one, else the Host header (or the
// fallback), with a trusted peer's Forwarded (its last element's proto and
// host) or X-Forwarded-Proto/Host (their last value) and X-Forwarded-Prefix
// over it. A forwarded value that is not plain is ignored.
PublicBase ResolvePublicBase(const PublicBaseRules& rules, const std::string& peerAddress,
                             const HeaderLookup& header);

}  // namespace velkor::serve
