// The XYZ path of a tile read from text: what a client may send, checked
// before anything is computed for it.
#include "serve/wms/tile_grid.h"

#include <string>

namespace velkor::serve {

// Nine digits stay below 2^30, so the sum cannot overflow. "0" passes, "00" and "07" do not. A
// non-digit found midway leaves a partial number in out ("12a" leaves 12), so out counts only when
// the answer is true.
bool ParseTileNumber(std::string_view text, long long& out) {
  constexpr std::size_t kMaxDigits = 9;
  if (text.empty() || text.size() > kMaxDigits || (text.size() > 1 && text[0] == '0')) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

std::string KnownLayer(std::string_view name) {
  for (const std::string& known : LayerNames()) {
    // Hands back the server's spelling, not the caller's, so that a caller can either accept any
    // case or compare the two and insist on the exact one.
    if (EqualsIgnoringCase(name, known)) return known;
  }
  return {};
}

std::optional<XyzPath> ParseXyzPath(std::string_view path, const ZoomRange& zooms,
                                    std::string& error) {
  const auto fail = [&error](std::string why) -> std::optional<XyzPath> {
    error = std::move(why);
    return std::nullopt;
  };
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t slash = path.find('/');
    // The first three parts must be followed by a slash and the fourth must not: "sat/3/4" fails
    // at i = 2, "sat/3/4/5.png/x" at i = 3.
    if ((i < 3) == (slash == std::string_view::npos)) {
      return fail("a tile is /tiles/LAYER/Z/X/Y.png (or .jpg, and @2x before the dot)");
    }
    parts[i] = path.substr(0, slash);
    path = i < 3 ? path.substr(slash + 1) : std::string_view{};
  }
  XyzPath out;
  out.layer = KnownLayer(parts[0]);
  // Case matters in a path: one URL per tile.
  if (out.layer.empty() || out.layer != parts[0]) {
    return fail("no layer '" + std::string(parts[0].substr(0, 32)) +
                "'; the layers are sat, map and hybrid");
  }
  std::string_view last = parts[3];
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return fail("the tile has no format: .png or .jpg");
  const std::string_view extension = last.substr(dot + 1);
  if (extension == "png") {
    out.format = ImageFormat::Png;
  } else if (extension == "jpg") {
    out.format = ImageFormat::Jpeg;
  } else {
    return fail("the format '" + std::string(extension.substr(0, 16)) +
                "' is not offered: .png or .jpg");
  }
  last = last.substr(0, dot);
  constexpr std::string_view kRetina = "@2x";
  // A bare "@2x" has no number before it, so it is left whole and fails as y below; "7@2x" becomes
  // y 7 with an edge of 512 pixels.
  if (last.size() > kRetina.size() && last.substr(last.size() - kRetina.size()) == kRetina) {
    out.edgePx = 2 * kTileEdgePx;
    last.remove_suffix(kRetina.size());
  }
  long long z = 0;
  if (!ParseTileNumber(parts[1], z) || !ParseTileNumber(parts[2], out.tile.x) ||
      !ParseTileNumber(last, out.tile.y)) {
    return fail("z, x and y are whole numbers without sign or leading zeros");
  }
  // Must come before the narrowing and the shift below, since the parser alone would let z reach
  // 999999999.
  if (z < zooms.min || z > zooms.max) {
    return fail("z " + std::to_string(z) + " is not served; the zooms are " +
                std::to_string(zooms.min) + " to " + std::to_string(zooms.max));
  }
  out.tile.z = static_cast<int>(z);
  const long long n = 1LL << z;
  // The parser yields no negative numbers, so only the upper bound is tested: at z 3, n is 8, and
  // x and y run from 0 to 7.
  if (out.tile.x >= n || out.tile.y >= n) {
    return fail("x and y lie from 0 to " + std::to_string(n - 1) + " at z " + std::to_string(z));
  }
  return out;
}

}  // namespace velkor::serve
