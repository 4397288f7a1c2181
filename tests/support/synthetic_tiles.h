#pragma once

#include <cstdint>
#include <vector>

#include "plugin/velkor_data.h"

namespace velkor::testing {

inline constexpr std::int32_t kTilePx = 256;
inline constexpr std::uint32_t kTileBytes = kTilePx * kTilePx * 3;

// A decoded tile whose pixels name themselves: byte 0 is the column in the
// tile, byte 1 the row, byte 2 the tile's index in the batch. A composed
// image then shows which tile and pixel each sample came from.
std::vector<std::uint8_t> PositionTile(std::uint8_t tileIndex);

// A tile of one colour.
std::vector<std::uint8_t> SolidTile(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);

// A raw file of the given size holding "Photoshop" at offset, zero bytes
// elsewhere: a placeholder when size is one of the provider's three.
std::vector<std::uint8_t> RawFile(std::uint32_t size, std::size_t markerOffset = 6);

// The records a host hands back for a batch: decoded tiles, then raw files,
// in URL order. Owns the bytes the records point to.
class Completion {
 public:
  Completion(const DataRequestRecord& head, std::vector<std::vector<std::uint8_t>> decoded,
             std::vector<std::vector<std::uint8_t>> raw);
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  DataRequestRecord* request() { return &request_; }
  std::vector<std::vector<std::uint8_t>>& decoded() { return decoded_; }

 private:
  DataRequestRecord request_;
  std::vector<std::vector<std::uint8_t>> decoded_;
  std::vector<std::vector<std::uint8_t>> raw_;
  std::vector<ImageBuffer> records_;
};

}  // namespace velkor::testing
