// gzip for the answers that are text (capabilities, exception reports, the
// page, Leaflet's script and style, the metrics), as the client's
// Accept-Encoding allows. Images are never compressed again.
#pragma once

#include <string>
#include <string_view>

namespace velkor::serve {

// Whether an answer of this media type is worth compressing.
bool CompressibleMediaType(std::string_view mediaType);

// Whether an Accept-Encoding field value (several field lines joined by
// ", ") accepts gzip: "gzip" or "x-gzip", or "*" without gzip named, each
// with a q-value above 0.
bool AcceptsGzip(std::string_view acceptEncoding);

// The gzip stream of bytes (RFC 1952), the same bytes for the same input.
std::string Gzip(std::string_view bytes);

// Bodies shorter than this go out as they are: gzip would add to them.
constexpr std::size_t kGzipMinBytes = 256;

}  // namespace velkor::serve
