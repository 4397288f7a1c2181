#include "synthetic_downloads.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "build_settings.h"

namespace velkor::host {

namespace {

std::string EscapeForRegex(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '.' || c == '-') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

const std::regex& TileUrlPattern() {
  static const std::regex pattern("http://" + EscapeForRegex(Narrow(settings::kTileHostPrefix)) +
                                  "([1-4])\\." + EscapeForRegex(Narrow(settings::kTileDomain)) +
                                  "/\\?x1=(-?[0-9]+)&y1=(-?[0-9]+)&z=([0-9]+)&s=([0-9])&l=1");
  return pattern;
}

std::vector<std::uint8_t> RawFileBytes(RawFile kind, std::size_t index) {
  std::uint32_t size = 0;
  const char* marker = nullptr;
  switch (kind) {
    case RawFile::kOrdinary:
      size = 4000 + static_cast<std::uint32_t>(index) * 7;
      break;
    case RawFile::kPlaceholder8321:
      size = 8321, marker = "Photoshop";
      break;
    case RawFile::kPlaceholder11452:
      size = 11452, marker = "Photoshop";
      break;
    case RawFile::kPlaceholder11461:
      size = 11461, marker = "Photoshop";
      break;
    case RawFile::kLookalike11461:
      size = 11461, marker = "photoshop";
      break;
  }
  // Binary-looking: zero bytes and high bytes around the text, as in a real
  // image file's header.
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 % 7);
  if (marker != nullptr) std::memcpy(bytes.data() + 600, marker, std::strlen(marker));
  return bytes;
}

}  // namespace

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

std::optional<TileUrl> ParseTileUrl(const std::u16string& url) {
  const std::string text = Narrow(url);
  std::smatch m;
  if (!std::regex_match(text, m, TileUrlPattern())) return std::nullopt;
  TileUrl parsed;
  parsed.server = std::stoi(m[1]);
  parsed.x1 = std::stoll(m[2]);
  parsed.y1 = std::stoll(m[3]);
  parsed.z = std::stoll(m[4]);
  parsed.kind = m[5].str()[0];
  return parsed;
}

namespace {

// The decoded tiles of a batch in the given pattern, in URL order.
std::vector<std::vector<std::uint8_t>> DecodedTiles(const std::vector<std::u16string>& urls,
                                                    TilePattern pattern) {
  const std::size_t n = urls.size();
  std::vector<TileUrl> tiles;
  for (const std::u16string& url : urls) tiles.push_back(ParseTileUrl(url).value_or(TileUrl{}));

  // The block the tiles form, in pixels: its left edge is the least easting,
  // its top edge the greatest northing.
  std::int64_t minX1 = 0, maxX1 = 0, minY1 = 0, maxY1 = 0, z = 1;
  if (n > 0) {
    auto [minX, maxX] = std::minmax_element(tiles.begin(), tiles.end(),
                                            [](auto& a, auto& b) { return a.x1 < b.x1; });
    auto [minY, maxY] = std::minmax_element(tiles.begin(), tiles.end(),
                                            [](auto& a, auto& b) { return a.y1 < b.y1; });
    minX1 = minX->x1, maxX1 = maxX->x1, minY1 = minY->y1, maxY1 = maxY->y1;
    z = std::max<std::int64_t>(tiles.front().z, 1);
  }
  const std::int64_t blockWidth = (maxX1 - minX1) / z * kTilePx + kTilePx;
  const std::int64_t blockHeight = (maxY1 - minY1) / z * kTilePx + kTilePx;

  std::vector<std::vector<std::uint8_t>> decoded;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint8_t> tile(kTilePx * kTilePx * 3);
    const std::int64_t left = (tiles[i].x1 - minX1) / z * kTilePx;
    const std::int64_t top = (maxY1 - tiles[i].y1) / z * kTilePx;
    for (std::int64_t r = 0; r < kTilePx; ++r) {
      for (std::int64_t c = 0; c < kTilePx; ++c) {
        std::uint8_t* p = &tile[static_cast<std::size_t>((r * kTilePx + c) * 3)];
        if (pattern == TilePattern::kBlankAerial) {
          p[0] = 0x32, p[1] = 0x00, p[2] = 0x00;
          continue;
        }
        const std::int64_t bx = left + c, by = top + r;
        p[0] = static_cast<std::uint8_t>(bx * 255 / (blockWidth - 1));
        p[1] = static_cast<std::uint8_t>(by * 255 / (blockHeight - 1));
        p[2] = static_cast<std::uint8_t>((bx ^ by) & 0xFF);
      }
    }
    decoded.push_back(std::move(tile));
  }
  return decoded;
}

// The raw files of n tiles; raw[i] describes tile i's, the rest are ordinary.
std::vector<std::vector<std::uint8_t>> RawFiles(std::size_t n, const std::vector<RawFile>& raw) {
  std::vector<std::vector<std::uint8_t>> files;
  for (std::size_t i = 0; i < n; ++i) {
    files.push_back(RawFileBytes(i < raw.size() ? raw[i] : RawFile::kOrdinary, i));
  }
  return files;
}

}  // namespace

Downloads::Downloads(const Batch& batch, TilePattern pattern, const std::vector<RawFile>& raw)
    : completion_(batch.completion),
      records_(batch.request, DecodedTiles(batch.urls, pattern), RawFiles(batch.urls.size(), raw)),
      original_(records_.decoded()) {}

void Downloads::Complete(std::int32_t status) { completion_(status, records_.request()); }

}  // namespace velkor::host
