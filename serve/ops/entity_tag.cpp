/*
 * Makes an answer's entity tag from a hash of its bytes, and tests an If-None-Match value against
 * such a tag. The test walks the value once, checking the syntax and comparing as it goes. Neither
 * function keeps state between calls.
 */
#include "serve/ops/entity_tag.h"

#include <xxhash.h>

#include <cstdio>

namespace velkor::serve {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// etagc = %x21 / %x23-7E / obs-text
bool IsTagChar(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the last test without
  // this cast.
  const auto u = static_cast<unsigned char>(c);
  return u == 0x21 || (u >= 0x23 && u <= 0x7E) || u >= 0x80;
}

// The opaque part of a tag, quotes included, without a W/ prefix.
std::string_view Opaque(std::string_view tag) {
  if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

void SkipSpace(std::string_view text, std::size_t& i) {
  while (i < text.size() && IsSpace(text[i])) ++i;
}

}  // namespace

std::string StrongEntityTag(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  char text[40];
  // Zero padding fixes the length: 2 quotes and 32 digits, 34 characters plus the terminator,
  // within the 40.
  std::snprintf(text, sizeof text, "\"%016llx%016llx\"",
                static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

bool IfNoneMatchHits(std::string_view value, std::string_view currentTag) {
  std::size_t i = 0;
  SkipSpace(value, i);
  std::size_t end = value.size();
  while (end > i && IsSpace(value[end - 1])) --end;
  if (value.substr(i, end - i) == "*") return true;

  const std::string_view current = Opaque(currentTag);
  bool hit = false;
  bool any = false;
  // #entity-tag: elements separated by commas with optional spaces; empty
  // elements are allowed and skipped.
  while (i < end) {
    if (value[i] == ',' || IsSpace(value[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (value.compare(i, 2, "W/") == 0) i += 2;
    if (i >= end || value[i] != '"') return false;
    ++i;
    while (i < end && IsTagChar(value[i])) ++i;
    if (i >= end || value[i] != '"') return false;
    ++i;
    const std::string_view tag = value.substr(start, i - start);
    // No return on a match: a syntax error further on must still turn the result to false, as in
    // "a", b with current tag "a".
    hit = hit || Opaque(tag) == current;
    any = true;
    SkipSpace(value, i);
    if (i < end && value[i] != ',') return false;
  }
  return any && hit;
}

}  // namespace velkor::serve
