// What caches may keep of each answer, the conditional GET and ranges. A
// map, a capabilities document, the page and Leaflet's files are public for
// --max-age seconds and carry a strong ETag; a request whose If-None-Match
// names it gets 304 with no body. Exceptions, errors and 5xx answers are
// never stored: a cache that kept one would go on answering a failure that
// has passed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "serve/service/answer.h"

namespace velkor::serve {

struct CacheRules {
  int maxAgeSeconds = 3600;  // 0: no-store for every answer
  // The build and the options that shape the capabilities document, so that
  // its tag changes with them (and with nothing else).
  std::string capabilitiesSeed;
};

// "public, max-age=S", or "no-store" for 0.
std::string CacheControlFor(int maxAgeSeconds);

// Whether the answer is a representation that caches may keep and that
// carries an ETag (a 200 of a map, the capabilities, the page or a file).
bool IsRepresentation(const Answer& answer);

// Sets Cache-Control and ETag on answer; ifNoneMatch, the request's field
// lines joined by ", " if it had any, may turn a 200 into a 304. coding is
// the content coding the body will go out in ("" or "gzip"): each coding of
// the same body is another representation with a tag of its own, and its
// 304 carries no Content-Length (that of the coded body is not known yet).
void ApplyCacheRules(const CacheRules& rules, const std::optional<std::string>& ifNoneMatch,
                     std::string_view coding, Answer& answer);
inline void ApplyCacheRules(const CacheRules& rules, const std::optional<std::string>& ifNoneMatch,
                            Answer& answer) {
  ApplyCacheRules(rules, ifNoneMatch, "", answer);
}

// A Range field (RFC 9110, 14.2) on a representation's 200 whose body is
// as it goes out: one satisfiable byte range gives 206 with Content-Range
// and that part of the body, a range past the end 416; several ranges, a
// unit other than bytes, a field that is not valid, or an If-Range that
// does not name the current tag leave the whole 200. Sets Accept-Ranges on
// every representation.
void ApplyRange(const std::optional<std::string>& range, const std::optional<std::string>& ifRange,
                Answer& answer);

}  // namespace velkor::serve
