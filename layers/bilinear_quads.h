#pragma once

#include <cstddef>
#include <cstdint>

#include "layers/pair_window.h"
#include "layers/tile_block.h"

namespace velkor {

// The general way for one sample (its tile found anew if it left the last
// one, its neighbours addressed one by one where they cross a seam or leave
// the block), and the tile in which a sample has its whole neighbourhood
// (TileBlock::QuadTileAt). Out of line in bilinear_row_sampler.cpp, for the
// AVX2 file, which must compile none of the inline code that the baseline
// files share.
void SampleGeneralPixel(const TileBlock& block, double x, double y, TileBlock::Tile& tile,
                        std::uint8_t* out);
bool FindQuadTile(const TileBlock& block, std::int64_t x, std::int64_t y, TileBlock::Tile& tile);

#if defined(VELKOR_HAVE_AVX2_PATH)
// The AVX2 path of the sampler: the run from its start, four samples at a
// time while four are left; returns how many it wrote. A group whose four
// samples lie in the tile's fast window goes the fast way, any other sample
// by sample the general way; tile follows the samples, and bounds, which
// are always FastWindowOf(tile, stride), with it. stride is the block's
// RowStrideBytes(). Only where ActiveVectorPath() is Avx2.
std::size_t SampleQuadsAvx2(const TileBlock& block, std::int64_t stride, std::size_t count,
                            const double* x, const double* y, TileBlock::Tile& tile,
                            FastWindowBounds& bounds, std::uint8_t* out);
#endif

}  // namespace velkor
