/*
 * Decides whether an answer should go out as gzip and compresses it. CompressibleMediaType looks
 * at the answer's type and AcceptsGzip at the client's header, taking the weight of each list
 * member from Weight; Gzip then does the work in one call. Nothing is kept between calls, and a
 * zlib failure is thrown as std::runtime_error.
 */
#include "serve/http/content_coding.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace velkor::serve {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The q-value of one list member ("gzip;q=0.5"); 1 without one, 0 for a
// value that is not one.
double Weight(std::string_view params) {
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    std::string_view param = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    // Parameters other than q are skipped, and the first q decides.
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    const std::string text(Trim(param.substr(2)));
    // Five characters are enough for three decimals, as in "0.125".
    if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return 0;
    char* end = nullptr;
    const double q = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text, so "0.5x" counts as 0, as does "1.5" for
    // being out of range.
    return end == text.c_str() + text.size() && q >= 0 && q <= 1 ? q : 0;
  }
  return 1;
}

}  // namespace

bool CompressibleMediaType(std::string_view type) {
  // Drops parameters, so "text/html; charset=utf-8" is judged as "text/html".
  type = type.substr(0, type.find(';'));
  type = Trim(type);
  if (type.substr(0, 5) == "text/") return true;
  return type == "application/javascript" || type == "application/json" ||
         type == "application/xml" || type == "application/vnd.ogc.wms_xml" ||
         type == "application/vnd.ogc.se_xml" || type == "image/svg+xml";
}

bool AcceptsGzip(std::string_view field) {
  // -1 means not named, which differs from a weight of 0: "gzip;q=0, *" refuses gzip although the
  // star would allow it.
  double gzip = -1, star = -1;
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    const std::string_view member = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view{} : field.substr(comma + 1);
    const std::size_t semi = member.find(';');
    const std::string_view coding = Trim(member.substr(0, semi));
    const double q = semi == std::string_view::npos ? 1 : Weight(member.substr(semi + 1));
    if (EqualsNoCase(coding, "gzip") || EqualsNoCase(coding, "x-gzip")) {
      gzip = std::max(gzip, q);
    } else if (coding == "*") {
      star = std::max(star, q);
    }
  }
  return gzip >= 0 ? gzip > 0 : star > 0;
}

std::string Gzip(std::string_view bytes) {
  // The zeroed struct makes zlib use its own default allocators.
  z_stream z{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start");
  }
  // deflateBound gives the worst case for this size, so a single deflate call with Z_FINISH can
  // complete the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t size = out.size() - z.avail_out;
  // Frees zlib's state before the check below can throw.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib could not compress");
  out.resize(size);
  return out;
}

}  // namespace velkor::serve
