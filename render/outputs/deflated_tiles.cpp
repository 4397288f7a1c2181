/*
 * Cuts a strip of pixels into square blocks and deflates each on its own, spread over several
 * threads. The threads draw block numbers from one atomic counter and write only to the slot of
 * the number they drew, so the tiles need no lock. Moving the counter to the end stops the work
 * early after a failure.
 */
#include "render/outputs/deflated_tiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "host/codecs/zlib_deflate.h"

namespace velkor::render {

namespace {

// Deflates blocks next, next + 1, ... (shared between the threads) until
// none is left.
void DeflateBlocks(const std::uint8_t* pixels, int width, int rows, int level,
                   std::atomic<std::size_t>& next, DeflatedTiles& out) {
  const std::size_t pixelBytes = static_cast<std::size_t>(out.bands);
  const std::size_t blockRowBytes = kTileBlockEdgePx * pixelBytes;
  const std::size_t imageRowBytes = static_cast<std::size_t>(width) * pixelBytes;
  host::Bytes block(blockRowBytes * kTileBlockEdgePx);
  host::DeflatedBytes packed;
  // The increment hands each number to one thread. Numbers run row by row: with 3 blocks across,
  // index 7 is block row 2, column 1.
  for (std::size_t index = next++; index < out.tiles.size(); index = next++) {
    const int blockRow = static_cast<int>(index / static_cast<std::size_t>(out.blocksAcross));
    const int blockColumn = static_cast<int>(index % static_cast<std::size_t>(out.blocksAcross));
    const int x0 = blockColumn * kTileBlockEdgePx;
    const int y0 = blockRow * kTileBlockEdgePx;
    const int columns = std::min(kTileBlockEdgePx, width - x0);
    const int lines = std::min(kTileBlockEdgePx, rows - y0);
    const std::size_t usedBytes = static_cast<std::size_t>(columns) * pixelBytes;
    // The buffer is reused, so a block cut off by the right or bottom edge would otherwise carry
    // pixels of the previous one in its padding. Full blocks overwrite every byte and skip this.
    if (columns < kTileBlockEdgePx || lines < kTileBlockEdgePx) {
      std::fill(block.begin(), block.end(), std::uint8_t{0});
    }
    for (int y = 0; y < lines; ++y) {
      std::memcpy(block.data() + static_cast<std::size_t>(y) * blockRowBytes,
                  pixels + static_cast<std::size_t>(y0 + y) * imageRowBytes + x0 * pixelBytes,
                  usedBytes);
    }
    // Fails only for want of memory: the level was checked with the options.
    if (!host::DeflateZlib(block.data(), block.size(), level, packed)) throw std::bad_alloc();
    out.tiles[index].assign(packed.bytes.get(), packed.bytes.get() + packed.size);
  }
}

}  // namespace

DeflatedTiles DeflateTiles(const std::uint8_t* pixels, int width, int firstRow, int rows, int bands,
                           int level, int threads) {
  DeflatedTiles out;
  out.bands = bands;
  // The pixels start at the strip's own first row, so firstRow only places the blocks in the
  // image. It must be a multiple of the block edge for them to fall on the image's grid.
  out.firstBlockRow = firstRow / kTileBlockEdgePx;
  out.blockRows = (rows + kTileBlockEdgePx - 1) / kTileBlockEdgePx;
  out.blocksAcross = (width + kTileBlockEdgePx - 1) / kTileBlockEdgePx;
  out.tiles.resize(static_cast<std::size_t>(out.blockRows) * out.blocksAcross);
  std::atomic<std::size_t> next{0};
  // The calling thread works too, hence the minus one: 8 threads and 3 blocks give 2 helpers.
  const int helpers = std::min(std::max(threads, 1), static_cast<int>(out.tiles.size())) - 1;
  std::vector<std::thread> others;
  std::exception_ptr failure;
  for (int t = 0; t < helpers; ++t) {
    others.emplace_back([&] {
      try {
        DeflateBlocks(pixels, width, rows, level, next, out);
      } catch (...) {
        // An exception leaving a thread would end the process. The block it was working on stays
        // empty, which the check after the joins finds.
        next = out.tiles.size();
      }
    });
  }
  try {
    DeflateBlocks(pixels, width, rows, level, next, out);
  } catch (...) {
    // Held back until the helpers are joined, as they still use the locals of this function.
    failure = std::current_exception();
    next = out.tiles.size();
  }
  for (std::thread& other : others) other.join();
  if (failure) std::rethrow_exception(failure);
  for (const host::Bytes& tile : out.tiles) {
    if (tile.empty()) throw std::bad_alloc();  // a helper failed
  }
  return out;
}

}  // namespace velkor::render
