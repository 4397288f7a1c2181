// What caches may keep of each answer, and the conditional GET. A map or a
// capabilities document is public for --max-age seconds and carries a strong
// ETag; a request whose If-None-Match names it gets 304 with no body.
// Exceptions, errors and 5xx answers are never stored: a cache that kept one
// would go on answering a failure that has passed.
#pragma once

#include <optional>
#include <string>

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

// Sets Cache-Control and ETag on answer; ifNoneMatch, the request's field
// lines joined by ", " if it had any, may turn a 200 into a 304.
void ApplyCacheRules(const CacheRules& rules, const std::optional<std::string>& ifNoneMatch,
                     Answer& answer);

}  // namespace velkor::serve
