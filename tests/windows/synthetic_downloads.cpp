/*
 * Builds the tiles and raw files that answer one batch of tile URLs. The URLs are parsed to tile
 * positions, the positions together define a block, and in the position pattern a tile's pixels
 * are computed from its place in that block. Constructing a Downloads does this work and keeps a
 * second copy of the decoded bytes; Complete then passes the record on.
 */
#include "synthetic_downloads.h"

#include <algorithm>
#include <cstring>

#include "build_settings.h"

namespace velkor::host {

namespace {

std::vector<std::uint8_t> RawFileBytes(RawFile kind, std::size_t index) {
  std::uint32_t size = 0;
  const char* marker = nullptr;
  switch (kind) {
    case RawFile::kOrdinary:
      // Sizes run 4000, 4007, 4014 and so on, and none of them lands on 8321, 11452 or 11461.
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
  // Offset 600 keeps the nine letters within the first 1024 bytes, and the smallest marked file,
  // 8321 bytes, has room for them.
  if (marker != nullptr) std::memcpy(bytes.data() + 600, marker, std::strlen(marker));
  return bytes;
}

}  // namespace

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

std::optional<TileQuery> ParseTileUrl(const std::u16string& url) {
  // The query is the shared reader's; the host part is this build's.
  const std::string text = Narrow(url);
  const std::string prefix = "http://" + Narrow(settings::kTileHostPrefix);
  const std::string domain = "." + Narrow(settings::kTileDomain) + "/?";
  // The length test comes before the indexing and also keeps the start of the last compare within
  // the string, since compare throws when its position is past the end.
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size() + 1 ||
      text[prefix.size()] < '1' || text[prefix.size()] > '4' ||
      text.compare(prefix.size() + 1, domain.size(), domain) != 0) {
    return std::nullopt;
  }
  return ParseTileQuery(text);
}

namespace {

// The decoded tiles of a batch in the given pattern, in URL order.
std::vector<std::vector<std::uint8_t>> DecodedTiles(const std::vector<std::u16string>& urls,
                                                    TilePattern pattern) {
  const std::size_t n = urls.size();
  std::vector<TileQuery> tiles;
  // A URL that doesn't parse still takes a slot, so tiles[i] stays matched to urls[i].
  for (const std::u16string& url : urls) tiles.push_back(ParseTileUrl(url).value_or(TileQuery{}));

  // The block the tiles form, in pixels: its left edge is the least easting,
  // its top edge the greatest northing.
  std::int64_t minX1 = 0, maxX1 = 0, minY1 = 0, maxY1 = 0, z = 1;
  if (n > 0) {
    auto [minX, maxX] = std::minmax_element(tiles.begin(), tiles.end(),
                                            [](auto& a, auto& b) { return a.x1 < b.x1; });
    auto [minY, maxY] = std::minmax_element(tiles.begin(), tiles.end(),
                                            [](auto& a, auto& b) { return a.y1 < b.y1; });
    minX1 = minX->x1, maxX1 = maxX->x1, minY1 = minY->y1, maxY1 = maxY->y1;
    // The first tile's span serves the whole batch, and the floor of 1 prevents a division by
    // zero.
    z = std::max<std::int64_t>(tiles.front().span, 1);
  }
  // Two columns one span apart give 1 * kTilePx + kTilePx, a block two tiles wide.
  const std::int64_t blockWidth = (maxX1 - minX1) / z * kTilePx + kTilePx;
  const std::int64_t blockHeight = (maxY1 - minY1) / z * kTilePx + kTilePx;

  std::vector<std::vector<std::uint8_t>> decoded;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint8_t> tile(kTilePx * kTilePx * 3);
    const std::int64_t left = (tiles[i].x1 - minX1) / z * kTilePx;
    // Northing grows upward but rows grow downward, so the subtraction is reversed: the
    // northernmost tile gets top 0.
    const std::int64_t top = (maxY1 - tiles[i].y1) / z * kTilePx;
    for (std::int64_t r = 0; r < kTilePx; ++r) {
      for (std::int64_t c = 0; c < kTilePx; ++c) {
        std::uint8_t* p = &tile[static_cast<std::size_t>((r * kTilePx + c) * 3)];
        if (pattern == TilePattern::kBlankAerial) {
          p[0] = 0x32, p[1] = 0x00, p[2] = 0x00;
          continue;
        }
        const std::int64_t bx = left + c, by = top + r;
        // bx runs from 0 to blockWidth - 1, so the block's first column gives 0 and its last gives
        // 255.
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

// Members initialise in declaration order, so records_ has its tiles before original_ copies them.
// The copy has to be taken here, ahead of Complete, to show the bytes as they were before the
// plug-in saw them.
Downloads::Downloads(const FakeHost::Batch& batch, TilePattern pattern,
                     const std::vector<RawFile>& raw)
    : completion_(batch.completion),
      records_(batch.request, DecodedTiles(batch.urls, pattern), RawFiles(batch.urls.size(), raw)),
      original_(records_.decoded()) {}

void Downloads::Complete(std::int32_t status) { completion_(status, records_.request()); }

}  // namespace velkor::host
