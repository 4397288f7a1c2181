#pragma once

#include <cstddef>
#include <cstdint>

#include "grid/pixel_row_sink.h"
#include "layers/pair_window.h"
#include "layers/tile_block.h"

namespace velkor {

// Turns each projected run (space 4, the grid's pixel plane) into its part
// of an output row by sampling the tile block bilinearly (space 5). The tile
// of the previous sample is kept, so a run of samples inside one tile finds
// its pixels without a division; only samples on a tile's last columns or
// row, or outside the block, take the general path that addresses each
// neighbour on its own and clamps it to the block. The fast way takes two
// samples at a time, or four on the AVX2 path (grid/vector_path.h), which
// the sampler takes as it is when it is made.
class BilinearRowSampler : public PixelRowSink {
 public:
  BilinearRowSampler(const TileBlock& block, std::uint8_t* pixels, std::size_t width);

  void OnRun(std::size_t row, std::size_t firstColumn, std::size_t count, const double* x,
             const double* y) override;

  // Whether it takes the AVX2 path.
  bool FourAtATime() const { return quads_; }

 private:
  const TileBlock& block_;
  std::uint8_t* pixels_;
  std::size_t width_;
  bool quads_;            // the AVX2 path
  TileBlock::Tile tile_;  // empty until the first sample inside a tile
  PairWindow window_ = PairWindow::Of(TileBlock::Tile{}, 0);  // that of tile_ on the pairs' path
  FastWindowBounds bounds_ = FastWindowOf(TileBlock::Tile{}, 0);  // of tile_ on the AVX2 path
};

}  // namespace velkor
