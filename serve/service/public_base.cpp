/*
 * Works out the scheme, host and path prefix under which a client sees the server. ParsePublicUrl
 * turns a configured address into a PublicBase; ResolvePublicBase makes one for a request,
 * starting from Host and then laying forwarded values over it if the peer is a listed proxy. Both
 * send each value through the same small checks (Scheme, PlainHost, PlainPrefix), since the result
 * is written into links. No state is kept between calls.
 */
#include "serve/service/public_base.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>

namespace velkor::serve {

namespace {

// Folds only a, and only ASCII letters, so b must already be in lower case: "HTTPS" matches
// "https", but nothing with a capital in b can match.
bool LowerEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The part after the last comma: what the nearest proxy said.
std::string_view LastValue(std::string_view list) {
  const std::size_t comma = list.rfind(',');
  return Trim(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

// Gives back its own lower-case spelling rather than the client's, so PublicBase::scheme holds
// just one of two values.
std::optional<std::string> Scheme(std::string_view text) {
  if (LowerEquals(text, "http")) return std::string("http");
  if (LowerEquals(text, "https")) return std::string("https");
  return std::nullopt;
}

// A path prefix of plain characters: "/a/b", none of "..", no slash at the
// end; "" or "/" is no prefix.
bool PlainPrefix(std::string_view path, std::string& out) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) {
    out.clear();
    return true;
  }
  // A second slash at the start is refused because a link beginning with "//" is read as naming a
  // host, not a path.
  if (path.front() != '/' || path.size() > 256 || (path.size() > 1 && path[1] == '/')) {
    return false;
  }
  for (char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (!ok) return false;
  }
  // These searches need a slash on both sides of the dots, so "/a/.." slips past them; the last
  // segment is therefore compared separately below.
  if (path.find("/../") != std::string_view::npos || path.find("/./") != std::string_view::npos ||
      path.find("//") != std::string_view::npos) {
    return false;
  }
  const std::size_t last = path.rfind('/');
  const std::string_view tail = path.substr(last + 1);
  if (tail == ".." || tail == ".") return false;
  out.assign(path);
  return true;
}

// An address as 16 bytes, IPv4 as IPv4-mapped IPv6, so that "::ffff:10.0.0.1"
// and "10.0.0.1" compare equal.
std::optional<std::array<unsigned char, 16>> Binary(const std::string& text) {
  std::array<unsigned char, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xFF;
    std::memcpy(&out[12], &v4, 4);
    return out;
  }
  std::string bare = text;
  // IPv6 may come in brackets, as in a URL; inet_pton takes it only without them.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

// A peer that is no literal address is refused first. An entry of the list that does not parse
// gives an empty optional, which never equals the peer's filled one.
bool Trusted(const PublicBaseRules& rules, const std::string& peer) {
  const auto mine = Binary(peer);
  if (!mine) return false;
  for (const std::string& proxy : rules.trustedProxies) {
    if (Binary(proxy) == mine) return true;
  }
  return false;
}

// One parameter of an element of Forwarded: name=value or name="value".
std::optional<std::string> ForwardedParam(std::string_view element, std::string_view name) {
  std::size_t start = 0;
  // A missing semicolon makes find return npos, which min cuts to the size; start then becomes
  // size + 1 and ends the loop after the last pair.
  while (start <= element.size()) {
    const std::size_t end = std::min(element.find(';', start), element.size());
    const std::string_view pair = Trim(element.substr(start, end - start));
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && LowerEquals(Trim(pair.substr(0, eq)), name)) {
      std::string_view value = Trim(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool PlainHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

bool IsIpAddress(const std::string& text) { return Binary(text).has_value(); }

bool ParsePublicUrl(std::string_view text, PublicBase& base, std::string& why) {
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) {
    why = "no scheme";
    return false;
  }
  const auto scheme = Scheme(text.substr(0, colon));
  if (!scheme) {
    why = "the scheme is neither http nor https";
    return false;
  }
  const std::string_view rest = text.substr(colon + 3);
  const std::size_t slash = std::min(rest.find('/'), rest.size());
  const std::string_view host = rest.substr(0, slash);
  if (!PlainHost(host)) {
    why = "the host is not a plain name or address";
    return false;
  }
  std::string prefix;
  if (!PlainPrefix(rest.substr(slash), prefix)) {
    why = "the path is not a plain prefix";
    return false;
  }
  base.scheme = *scheme;
  base.host.assign(host);
  base.prefix = prefix;
  return true;
}

PublicBase ResolvePublicBase(const PublicBaseRules& rules, const std::string& peerAddress,
                             const HeaderLookup& header) {
  if (rules.fixed) return rules.base;
  PublicBase base;
  const std::string host = header("Host");
  base.host = PlainHost(host) ? host : rules.fallbackHost;
  // From here on the headers can override the base, so any other peer gets its answer first.
  if (!Trusted(rules, peerAddress)) return base;

  const std::string forwarded = header("Forwarded");
  // A Forwarded header shuts out X-Forwarded-Proto and X-Forwarded-Host even when it holds neither
  // proto nor host. The prefix is read in both cases, as Forwarded has no standard parameter for
  // it.
  if (!forwarded.empty()) {
    const std::string_view element = LastValue(forwarded);
    if (const auto proto = ForwardedParam(element, "proto")) {
      if (const auto scheme = Scheme(*proto)) base.scheme = *scheme;
    }
    if (const auto fwdHost = ForwardedParam(element, "host"); fwdHost && PlainHost(*fwdHost)) {
      base.host = *fwdHost;
    }
  } else {
    // LastValue returns a view into the string it is given, so the header's text is kept in a
    // local while the view is used.
    const std::string proto = header("X-Forwarded-Proto");
    if (const auto scheme = Scheme(LastValue(proto))) base.scheme = *scheme;
    const std::string hosts = header("X-Forwarded-Host");
    if (PlainHost(LastValue(hosts))) base.host.assign(LastValue(hosts));
  }
  const std::string prefixes = header("X-Forwarded-Prefix");
  std::string prefix;
  if (PlainPrefix(LastValue(prefixes), prefix)) base.prefix = prefix;
  return base;
}

}  // namespace velkor::serve
