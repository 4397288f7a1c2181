/*
 * Decides how an answer may be cached and, on request, cuts it down to a 304, a 206 or a 416 by
 * rewriting its status, headers and body in place. ApplyCacheRules has to run before ApplyRange,
 * which compares If-Range with the ETag header the first one set. A 304 is no longer a
 * representation, so ApplyRange then leaves it alone. Both work on the whole body held in memory.
 */
#include "serve/http/cache_rules.h"

#include <limits>

#include "serve/ops/entity_tag.h"
#include "host/options/option_value.h"

namespace velkor::serve {

namespace {

// Replaces a header of that name rather than adding a second one, so a later rule can override an
// earlier one. Names are compared with case, so callers must spell them alike.
void SetHeader(Answer& answer, const std::string& name, const std::string& value) {
  for (auto& [n, v] : answer.headers) {
    if (n == name) {
      v = value;
      return;
    }
  }
  answer.headers.emplace_back(name, value);
}

std::string HeaderOf(const Answer& answer, const std::string& name) {
  for (const auto& [n, v] : answer.headers) {
    if (n == name) return v;
  }
  return {};
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only, no sign, no overflow.
bool ReadOffset(std::string_view text, std::uint64_t& out) {
  // The upper bound is that of long, so the cast to unsigned below cannot change the value.
  long value = 0;
  if (!host::ReadInteger(text, 0, std::numeric_limits<long>::max(), value)) return false;
  out = static_cast<std::uint64_t>(value);
  return true;
}

}  // namespace

std::string CacheControlFor(int maxAgeSeconds) {
  return maxAgeSeconds > 0 ? "public, max-age=" + std::to_string(maxAgeSeconds) : "no-store";
}

bool IsRepresentation(const Answer& answer) {
  return answer.status == 200 && (answer.kind == "GetMap" || answer.kind == "GetCapabilities" ||
                                  answer.kind == "page" || answer.kind == "file");
}

void ApplyCacheRules(const CacheRules& rules, const std::optional<std::string>& ifNoneMatch,
                     std::string_view coding, Answer& answer) {
  // A 200 of another kind leaves here with its headers as they were.
  if (!IsRepresentation(answer)) {
    if (answer.kind == "exception" || answer.kind == "error" || answer.status >= 500) {
      SetHeader(answer, "Cache-Control", "no-store");
    }
    return;
  }
  // The capabilities name the host the client used and the version it
  // asked for, so the document itself goes into its tag beside the seed.
  std::string tag = answer.kind == "GetCapabilities"
                        ? StrongEntityTag(rules.capabilitiesSeed + '\n' + answer.body)
                        : StrongEntityTag(answer.body);
  // The coding goes in before the closing quote: "abc" becomes "abc-gzip". The tag must be final
  // before If-None-Match is compared, or a copy in one coding would be confirmed for another.
  if (!coding.empty()) tag.insert(tag.size() - 1, "-" + std::string(coding));
  SetHeader(answer, "ETag", tag);
  SetHeader(answer, "Cache-Control", CacheControlFor(rules.maxAgeSeconds));
  if (ifNoneMatch && IfNoneMatchHits(*ifNoneMatch, tag)) {
    answer.status = 304;
    // The length the 200 would have had, or none at all: a 304 with a
    // Content-Length of 0 would say the map is empty.
    if (coding.empty()) SetHeader(answer, "Content-Length", std::to_string(answer.body.size()));
    answer.body.clear();
    answer.mediaType.clear();
  }
}

void ApplyRange(const std::optional<std::string>& range, const std::optional<std::string>& ifRange,
                Answer& answer) {
  if (!IsRepresentation(answer)) return;
  SetHeader(answer, "Accept-Ranges", "bytes");
  if (!range) return;
  // If-Range with a date is no strong validator of ours: the whole answer.
  if (ifRange && Trim(*ifRange) != HeaderOf(answer, "ETag")) return;
  std::string_view ranges = Trim(*range);
  constexpr std::string_view kUnit = "bytes=";
  // An early return from here on ignores the field and leaves the 200 with its whole body.
  if (ranges.substr(0, kUnit.size()) != kUnit) return;
  ranges = Trim(ranges.substr(kUnit.size()));
  if (ranges.find(',') != std::string_view::npos) return;
  const std::size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return;
  const std::string_view firstText = Trim(ranges.substr(0, dash));
  const std::string_view lastText = Trim(ranges.substr(dash + 1));
  const std::uint64_t size = answer.body.size();
  std::uint64_t first = 0, last = 0;
  if (firstText.empty()) {
    // The last N bytes.
    std::uint64_t suffix = 0;
    if (!ReadOffset(lastText, suffix)) return;
    // Kept apart because size - 1 would wrap around for an empty body; first = size leads to the
    // 416 below.
    if (suffix == 0 || size == 0) {
      first = size;  // unsatisfiable
    } else {
      // Of 1000 bytes, "-200" gives 800 to 999, and "-5000" gives them all.
      first = suffix >= size ? 0 : size - suffix;
      last = size - 1;
    }
  } else {
    if (!ReadOffset(firstText, first)) return;
    if (lastText.empty()) {
      last = size == 0 ? 0 : size - 1;
    } else {
      // A range that runs backwards, such as "9-5", is not valid, so it is ignored rather than
      // answered with 416.
      if (!ReadOffset(lastText, last) || last < first) return;
      // An end past the body is cut back: "900-5000" of 1000 bytes becomes 900-999.
      if (last >= size && size > 0) last = size - 1;
    }
  }
  // An empty body always ends here, since first is at least 0.
  if (first >= size) {
    answer.status = 416;
    SetHeader(answer, "Content-Range", "bytes */" + std::to_string(size));
    SetHeader(answer, "Cache-Control", "no-store");
    answer.mediaType = "text/plain; charset=utf-8";
    answer.body = "the range is outside the " + std::to_string(size) + " bytes\n";
    return;
  }
  answer.status = 206;
  SetHeader(
      answer, "Content-Range",
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  // Both ends are inclusive, hence the + 1: 900-999 is 100 bytes.
  answer.body = answer.body.substr(first, last - first + 1);
}

}  // namespace velkor::serve
