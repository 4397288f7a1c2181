#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "plugin/velkor_data.h"
#include "grid/tile_key.h"

namespace velkor {

// The decoded tiles as one block of the pixel plane: records[k] is the tile
// in block row k / tilesPerRow, block column k % tilesPerRow, with origin the
// grid position of the block's top-left pixel. Every record is a full tile of
// 3 bytes per pixel whose width is the tile width (the compositor checks that
// first), so all of them share one row stride.
class TileBlock {
 public:
  static constexpr std::int32_t kBytesPerPixel = 3;

  // One tile with the part of it where a sample finds all four of its
  // bilinear neighbours in the same tile: every column but the last, every
  // row but the last.
  struct Tile {
    const std::uint8_t* data = nullptr;
    std::int64_t x0 = 0, y0 = 0;      // grid position of its top-left pixel
    std::int64_t xEnd = 0, yEnd = 0;  // exclusive ends of that part

    bool HoldsQuad(std::int64_t x, std::int64_t y) const {
      return x >= x0 && x < xEnd && y >= y0 && y < yEnd;
    }
  };

  TileBlock(const ImageBuffer* records, const TileKey& origin, std::int64_t tilesPerRow,
            std::int64_t tileRows, std::int32_t tileWidth, std::int32_t tileHeight)
      : records_(records),
        originX_(origin.x),
        originY_(origin.y),
        lastX_(origin.x + tilesPerRow * tileWidth - 1),
        lastY_(origin.y + tileRows * tileHeight - 1),
        tilesPerRow_(tilesPerRow),
        tileWidth_(tileWidth),
        tileHeight_(tileHeight),
        narrow_(NarrowBlock(origin, lastX_, lastY_, tilesPerRow, tileRows, tileWidth, tileHeight)) {
  }

  std::int64_t RowStrideBytes() const { return tileWidth_ * kBytesPerPixel; }

  // First byte of the source pixel at grid position (x, y). The position is
  // clamped to the block first: the projected south edge of a rectangle
  // across the central meridian bends below the enumerated box at coarse
  // zooms, and such samples repeat the block's edge instead of reading past it.
  const std::uint8_t* PixelAt(std::int64_t x, std::int64_t y) const {
    const std::int64_t dx = std::clamp(x, originX_, lastX_) - originX_;
    const std::int64_t dy = std::clamp(y, originY_, lastY_) - originY_;
    const ImageBuffer& record = records_[(dy / tileHeight_) * tilesPerRow_ + dx / tileWidth_];
    return record.data +
           ((dy % tileHeight_) * record.width + dx % tileWidth_) * record.bytesPerPixel;
  }

  // PixelAt of (x, y), (x + 1, y), (x, y + 1) and (x + 1, y + 1), the four
  // neighbours of a sample, in that order, with one division per axis
  // instead of one per neighbour: the right and lower neighbours are the
  // next column or row of the same tile, or its first in the next tile. And,
  // where all four lie in one tile, that tile as QuadTileAt finds it (true),
  // from the same divisions; tile stays as it was otherwise.
  bool Neighbourhood(std::int64_t x, std::int64_t y, const std::uint8_t* (&p)[4],
                     Tile& tile) const {
    if (narrow_ && InInt32(x) && InInt32(y)) {
      return NarrowNeighbourhood(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), p,
                                 tile);
    }
    std::int64_t columns[2], inColumn[2], rows[2], inRow[2];
    Split(std::clamp(x, originX_, lastX_) - originX_,
          std::clamp(x + 1, originX_, lastX_) - originX_, tileWidth_, columns, inColumn);
    Split(std::clamp(y, originY_, lastY_) - originY_,
          std::clamp(y + 1, originY_, lastY_) - originY_, tileHeight_, rows, inRow);
    for (int i = 0; i < 4; ++i) {
      const ImageBuffer& record = records_[rows[i / 2] * tilesPerRow_ + columns[i % 2]];
      p[i] = record.data + (inRow[i / 2] * record.width + inColumn[i % 2]) * record.bytesPerPixel;
    }
    if (x < originX_ || x > lastX_ || y < originY_ || y > lastY_ || inColumn[0] >= tileWidth_ - 1 ||
        inRow[0] >= tileHeight_ - 1) {
      return false;
    }
    tile.x0 = originX_ + columns[0] * tileWidth_;
    tile.y0 = originY_ + rows[0] * tileHeight_;
    tile.xEnd = tile.x0 + tileWidth_ - 1;
    tile.yEnd = tile.y0 + tileHeight_ - 1;
    tile.data = records_[rows[0] * tilesPerRow_ + columns[0]].data;
    return true;
  }

  // The tile in which the sample at (x, y) has its whole 2 x 2 neighbourhood,
  // if there is one; false on the tiles' last column and row (whose
  // neighbours lie in the next tile) and outside the block.
  bool QuadTileAt(std::int64_t x, std::int64_t y, Tile& tile) const {
    if (x < originX_ || x > lastX_ || y < originY_ || y > lastY_) return false;
    const std::int64_t column = (x - originX_) / tileWidth_;
    const std::int64_t row = (y - originY_) / tileHeight_;
    Tile found;
    found.x0 = originX_ + column * tileWidth_;
    found.y0 = originY_ + row * tileHeight_;
    found.xEnd = found.x0 + tileWidth_ - 1;
    found.yEnd = found.y0 + tileHeight_ - 1;
    found.data = records_[row * tilesPerRow_ + column].data;
    if (!found.HoldsQuad(x, y)) return false;
    tile = found;
    return true;
  }

 private:
  static bool InInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
  }

  // Whether every grid position of the block, every record's index and every
  // byte offset in a tile fit in 32 bits, as they do for any block that one
  // request lists.
  static bool NarrowBlock(const TileKey& origin, std::int64_t lastX, std::int64_t lastY,
                          std::int64_t tilesPerRow, std::int64_t tileRows, std::int64_t tileWidth,
                          std::int64_t tileHeight) {
    constexpr std::int64_t k32 = std::numeric_limits<std::uint32_t>::max();
    return InInt32(origin.x) && InInt32(origin.y) && InInt32(lastX) && InInt32(lastY) &&
           tileWidth > 0 && tileHeight > 0 && tilesPerRow > 0 && tileRows > 0 &&
           tilesPerRow <= k32 / tileRows && tileWidth <= k32 / tileHeight / kBytesPerPixel;
  }

  // Neighbourhood of a narrow block at a position within int32, in 32-bit
  // arithmetic: on 32-bit x86 each 64-bit clamp, product and comparison
  // above takes several instructions, and seams make this the AVX2 path's
  // busiest scalar code there.
  bool NarrowNeighbourhood(std::int32_t x, std::int32_t y, const std::uint8_t* (&p)[4],
                           Tile& tile) const {
    const auto originX = static_cast<std::int32_t>(originX_);
    const auto originY = static_cast<std::int32_t>(originY_);
    const auto lastX = static_cast<std::int32_t>(lastX_);
    const auto lastY = static_cast<std::int32_t>(lastY_);
    const auto width = static_cast<std::uint32_t>(tileWidth_);
    const auto height = static_cast<std::uint32_t>(tileHeight_);
    std::uint32_t columns[2], inColumn[2], rows[2], inRow[2];
    NarrowSplit(x, originX, lastX, width, columns, inColumn);
    NarrowSplit(y, originY, lastY, height, rows, inRow);
    const auto perRow = static_cast<std::uint32_t>(tilesPerRow_);
    for (int i = 0; i < 4; ++i) {
      const ImageBuffer& record = records_[rows[i / 2] * perRow + columns[i % 2]];
      const std::uint32_t place =
          (inRow[i / 2] * static_cast<std::uint32_t>(record.width) + inColumn[i % 2]) *
          static_cast<std::uint32_t>(record.bytesPerPixel);
      p[i] = record.data + place;
    }
    if (x < originX || x > lastX || y < originY || y > lastY || inColumn[0] >= width - 1 ||
        inRow[0] >= height - 1) {
      return false;
    }
    tile.x0 = originX_ + std::int64_t{columns[0]} * tileWidth_;
    tile.y0 = originY_ + std::int64_t{rows[0]} * tileHeight_;
    tile.xEnd = tile.x0 + tileWidth_ - 1;
    tile.yEnd = tile.y0 + tileHeight_ - 1;
    tile.data = records_[rows[0] * perRow + columns[0]].data;
    return true;
  }

  // Split for v and v + 1, each clamped to [origin, last], as offsets from
  // origin; the difference of two int32 is exact as a uint32 when it is not
  // negative.
  static void NarrowSplit(std::int32_t v, std::int32_t origin, std::int32_t last,
                          std::uint32_t size, std::uint32_t (&tiles)[2], std::uint32_t (&in)[2]) {
    const std::int32_t clamped = v < origin ? origin : v > last ? last : v;
    const std::uint32_t d =
        static_cast<std::uint32_t>(clamped) - static_cast<std::uint32_t>(origin);
    tiles[0] = d / size;
    in[0] = d - tiles[0] * size;
    tiles[1] = tiles[0];
    in[1] = in[0];
    // v + 1 clamps to d + 1 exactly where v lies in [origin, last).
    if (v >= origin && v < last && ++in[1] == size) {
      ++tiles[1];
      in[1] = 0;
    }
  }

  // Tile and place in it of two block offsets d and e, e being d or d + 1,
  // both non-negative. Offsets within 32 bits, as every offset of a block
  // that one request lists is, divide in 32 bits, which on 32-bit x86 is an
  // instruction rather than a call.
  static void Split(std::int64_t d, std::int64_t e, std::int64_t size, std::int64_t (&tiles)[2],
                    std::int64_t (&in)[2]) {
    constexpr std::int64_t k32 = std::numeric_limits<std::uint32_t>::max();
    if (d <= k32 && size <= k32) {
      const auto quotient = static_cast<std::uint32_t>(d) / static_cast<std::uint32_t>(size);
      tiles[0] = quotient;
      in[0] = d - std::int64_t{quotient} * size;
    } else {
      tiles[0] = d / size;
      in[0] = d % size;
    }
    tiles[1] = tiles[0];
    in[1] = in[0];
    if (e != d && ++in[1] == size) {
      ++tiles[1];
      in[1] = 0;
    }
  }

  const ImageBuffer* records_;
  std::int64_t originX_, originY_, lastX_, lastY_;
  std::int64_t tilesPerRow_;
  std::int64_t tileWidth_, tileHeight_;
  bool narrow_;
};

}  // namespace velkor
