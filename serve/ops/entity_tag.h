// Entity tags of answers and the If-None-Match test (RFC 9110, 8.8.3 and
// 13.1.2), so that a client or a cache that holds an answer can ask whether
// it still holds and get a 304 without the body.
#pragma once

#include <string>
#include <string_view>

namespace velkor::serve {

// A strong tag, "\"<32 hex digits>\"": a 128-bit hash of the bytes, so that
// equal bytes give equal tags on every instance and any change gives another.
std::string StrongEntityTag(std::string_view bytes);

// Whether an If-None-Match field value (several field lines joined by ", ")
// matches the current answer's tag: "*", or a tag in the list equal to it by
// the weak comparison (W/ prefixes ignored). A value that is not a valid
// list matches nothing, so that the full answer goes out.
bool IfNoneMatchHits(std::string_view fieldValue, std::string_view currentTag);

}  // namespace velkor::serve
