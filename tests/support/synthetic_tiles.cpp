/*
 * Builds tiles and raw files as byte vectors and lays image records over them for a completion
 * call. Completion takes the vectors over, so the record pointers hold while it lives and no
 * vector is resized.
 */
#include "synthetic_tiles.h"

#include <cstring>

namespace velkor::testing {

std::vector<std::uint8_t> PositionTile(std::uint8_t tileIndex) {
  std::vector<std::uint8_t> tile(kTileBytes);
  for (std::int32_t row = 0; row < kTilePx; ++row) {
    for (std::int32_t col = 0; col < kTilePx; ++col) {
      // Row 2, column 5 starts at byte (2 * 256 + 5) * 3 = 1551 and holds 5, 2, tileIndex. Indices
      // up to 255 fit a byte.
      std::uint8_t* p = &tile[(static_cast<std::size_t>(row) * kTilePx + col) * 3];
      p[0] = static_cast<std::uint8_t>(col);
      p[1] = static_cast<std::uint8_t>(row);
      p[2] = tileIndex;
    }
  }
  return tile;
}

std::vector<std::uint8_t> SolidTile(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  std::vector<std::uint8_t> tile(kTileBytes);
  for (std::size_t i = 0; i < tile.size(); i += 3) {
    tile[i] = b0;
    tile[i + 1] = b1;
    tile[i + 2] = b2;
  }
  return tile;
}

std::vector<std::uint8_t> RawFile(std::uint32_t size, std::size_t markerOffset) {
  static constexpr char kMarker[] = "Photoshop";
  std::vector<std::uint8_t> file(size);
  // The marker is 9 bytes without its terminator: at offset 6 it needs a size of at least 15,
  // otherwise the file stays all zero.
  if (markerOffset + sizeof kMarker - 1 <= file.size()) {
    std::memcpy(file.data() + markerOffset, kMarker, sizeof kMarker - 1);
  }
  return file;
}

Completion::Completion(const DataRequestRecord& head,
                       std::vector<std::vector<std::uint8_t>> decoded,
                       std::vector<std::vector<std::uint8_t>> raw)
    : request_(head), decoded_(std::move(decoded)), raw_(std::move(raw)) {
  for (auto& tile : decoded_) {
    records_.push_back(
        ImageBuffer{tile.data(), static_cast<std::uint32_t>(tile.size()), kTilePx, kTilePx, 3, 0});
  }
  for (auto& file : raw_) {
    records_.push_back(
        ImageBuffer{file.data(), static_cast<std::uint32_t>(file.size()), 0, 0, 0, 0});
  }
  // Taken after the last push_back, since growth can move the records.
  request_.images = records_.data();
  request_.imageCount = static_cast<std::int32_t>(records_.size());
}

}  // namespace velkor::testing
