// A strip's pixels as a tiled GeoTIFF stores them: cut into the file's
// 256 x 256 blocks and deflated, on the thread that rendered the strip.
// Compression is most of the cost of writing a large output; done here, it
// runs on every strip's thread at once, and the one thread that writes the
// file only appends finished tiles.
#pragma once

#include <cstdint>
#include <vector>

#include "host/codecs/image.h"

namespace velkor::render {

constexpr int kTileBlockEdgePx = 256;

struct DeflatedTiles {
  int bands = 0;          // bytes a pixel: 3 (RGB) or 4 (RGBA)
  int firstBlockRow = 0;  // the strip's first row of blocks in the file
  int blockRows = 0;
  int blocksAcross = 0;
  // Row of blocks after row, each left to right, as zlib streams. Blocks
  // that reach past the image's right or bottom edge are filled with 0
  // there.
  std::vector<host::Bytes> tiles;
};

// pixels: rows firstRow .. firstRow + rows - 1 of an image `width` pixels
// wide, `bands` bytes a pixel; firstRow a multiple of the block edge.
// level: host::DeflateZlib's, 1 to 12 (zlib's 1 to 9 mean about the same).
// threads: how many to deflate on; 1 deflates on the calling thread alone.
DeflatedTiles DeflateTiles(const std::uint8_t* pixels, int width, int firstRow, int rows, int bands,
                           int level, int threads);

}  // namespace velkor::render
