/*
 * Reads a tile's position, size and layer back from its URL, strictly: a doubtful URL gives no
 * result, not a partly filled one. ParseTileQuery cuts the part after the first '?' into key=value
 * pairs and hands the numbers to ParseDecimal. The have flags serve twice, to refuse a repeated
 * key and to notice an absent one at the end.
 */
#include "host_common/tile_query.h"

namespace velkor::host {

namespace {

// Decimal without grouping, leading '+', spaces or leading zeros beyond "0";
// far below the int64 range so no overflow test is needed on the way.
bool ParseDecimal(std::string_view text, bool allowNegative, std::int64_t& out) {
  constexpr std::size_t kMaxDigits = 12;
  bool negative = false;
  if (!text.empty() && text.front() == '-' && allowNegative) {
    negative = true;
    text.remove_prefix(1);
  }
  // Counted after the sign is removed: at most 999999999999 either way, and a lone "-" is refused
  // as empty.
  if (text.empty() || text.size() > kMaxDigits) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // "-0" is refused, so that zero has one spelling.
  if (negative && value == 0) return false;
  out = negative ? -value : value;
  return true;
}

}  // namespace

std::optional<TileQuery> ParseTileQuery(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  if (url.find('#') != std::string_view::npos) return std::nullopt;

  TileQuery query;
  bool haveX = false, haveY = false, haveZ = false, haveS = false;
  std::string_view rest = url.substr(question + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // A trailing '&' leaves rest empty and ends the loop; a doubled one yields an empty pair,
    // which has no '=' and is refused.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = pair.substr(eq + 1);
    bool ok = true;
    if (key == "x1") {
      // The flag is tested first, so a second x1 fails even with the same value.
      ok = !haveX && ParseDecimal(value, true, query.x1);
      haveX = true;
    } else if (key == "y1") {
      ok = !haveY && ParseDecimal(value, true, query.y1);
      haveY = true;
    } else if (key == "z") {
      ok = !haveZ && ParseDecimal(value, false, query.span) && query.span > 0;
      haveZ = true;
    } else if (key == "s") {
      ok = !haveS && value.size() == 1 && (value[0] == '0' || value[0] == '1' || value[0] == '2');
      if (ok) query.layer = value[0];
      haveS = true;
    }
    if (!ok) return std::nullopt;
  }
  if (!haveX || !haveY || !haveZ || !haveS) return std::nullopt;
  return query;
}

}  // namespace velkor::host
