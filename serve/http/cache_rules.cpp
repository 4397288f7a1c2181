#include "serve/http/cache_rules.h"

#include "serve/ops/entity_tag.h"

namespace velkor::serve {

namespace {

void SetHeader(Answer& answer, const std::string& name, const std::string& value) {
  for (auto& [n, v] : answer.headers) {
    if (n == name) {
      v = value;
      return;
    }
  }
  answer.headers.emplace_back(name, value);
}

}  // namespace

std::string CacheControlFor(int maxAgeSeconds) {
  return maxAgeSeconds > 0 ? "public, max-age=" + std::to_string(maxAgeSeconds) : "no-store";
}

void ApplyCacheRules(const CacheRules& rules, const std::optional<std::string>& ifNoneMatch,
                     Answer& answer) {
  const bool representation =
      answer.status == 200 && (answer.kind == "GetMap" || answer.kind == "GetCapabilities");
  if (!representation) {
    if (answer.kind == "exception" || answer.kind == "error" || answer.status >= 500) {
      SetHeader(answer, "Cache-Control", "no-store");
    }
    return;
  }
  // The capabilities name the host the client used and the version it
  // asked for, so the document itself goes into its tag beside the seed.
  const std::string tag = answer.kind == "GetMap"
                              ? StrongEntityTag(answer.body)
                              : StrongEntityTag(rules.capabilitiesSeed + '\n' + answer.body);
  SetHeader(answer, "ETag", tag);
  SetHeader(answer, "Cache-Control", CacheControlFor(rules.maxAgeSeconds));
  if (ifNoneMatch && IfNoneMatchHits(*ifNoneMatch, tag)) {
    answer.status = 304;
    // The length the 200 would have had, or none at all: a 304 with a
    // Content-Length of 0 would say the map is empty.
    SetHeader(answer, "Content-Length", std::to_string(answer.body.size()));
    answer.body.clear();
    answer.mediaType.clear();
  }
}

}  // namespace velkor::serve
