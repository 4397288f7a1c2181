#pragma once

#include <cstdint>
#include <vector>

#include "grid/coord_transform.h"
#include "plugin/velkor_data.h"

namespace velkor::bench {

// A screen-sized request around a point, at about the grid's own resolution
// at that zoom, so that one output pixel covers a little less than one
// source pixel (no shrinking, which would call for a wider kernel).
struct ScreenCase {
  const char* name;
  double longitude, latitude;  // centre, degrees
  std::int32_t zoom;
  std::uint32_t width, height;
};

// The cases the completion is measured on.
const std::vector<ScreenCase>& ScreenCases();

DataRequestRecord ScreenRequest(const ScreenCase& screen);

// The records a host hands back for a request: the decoded tiles, filled
// with a texture of the grid position (so neighbouring tiles join without
// seams and the same block can be rebuilt elsewhere), then raw files that
// are no placeholders. Owns the bytes.
class TileSet {
 public:
  TileSet(const CoordTransform& grid, const DataRequestRecord& request);
  TileSet(const TileSet&) = delete;
  TileSet& operator=(const TileSet&) = delete;

  // The request with the records attached.
  DataRequestRecord Completed() const;

  const TileList& tiles() const { return tiles_; }
  std::int64_t tilesPerRow() const { return tilesPerRow_; }
  const std::vector<std::uint8_t>& Decoded(std::size_t i) const { return decoded_[i]; }

 private:
  DataRequestRecord request_;
  TileList tiles_;
  std::int64_t tilesPerRow_ = 0;
  std::vector<std::vector<std::uint8_t>> decoded_;
  std::vector<std::uint8_t> raw_;
  std::vector<ImageBuffer> records_;
};

// The byte of channel ch at grid pixel (x, y) in those tiles.
std::uint8_t TextureAt(std::int64_t x, std::int64_t y, int ch);

}  // namespace velkor::bench
