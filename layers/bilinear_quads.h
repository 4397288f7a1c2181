#pragma once

#include <cstddef>
#include <cstdint>

#include "layers/pair_window.h"
#include "layers/tile_block.h"

namespace velkor {

// The neighbourhoods of four samples, x[i] and y[i], one after the other by the
// general rules (each sample's tile found anew if it left the last one, its
// neighbours addressed one by one where they cross a seam or leave the block,
// as the general way of the sampler finds them), laid out as the AVX2 kernel
// reads a source row: P00 and P10 of sample i in bytes 0..5 of upper[i], P01
// and P11 in bytes 2..7 of lower[i], the other two bytes of each zero; and
// their fractions. One call for the four, so that the kernel keeps its vectors
// across one call, not four. And the tile in which a sample has its whole
// neighbourhood (TileBlock::QuadTileAt). Out of line in
// bilinear_row_sampler.cpp, for the AVX2 file, which must compile none of the
// inline code that the baseline files share.
void GatherQuad(const TileBlock& block, const double* x, const double* y, TileBlock::Tile& tile,
                std::uint8_t (&upper)[4][8], std::uint8_t (&lower)[4][8], double* fx, double* fy);
bool FindQuadTile(const TileBlock& block, std::int64_t x, std::int64_t y, TileBlock::Tile& tile);

#if defined(VELKOR_HAVE_AVX2_PATH)
// The AVX2 path of the sampler: the run from its start, four samples at a
// time while four are left; returns how many it wrote. A group whose four
// samples lie in the tile's fast window reads them from the tile, any other
// from their neighbourhoods gathered sample by sample; the arithmetic is the
// same for all. tile follows the samples, and bounds, which
// are always FastWindowOf(tile, stride), with it. stride is the block's
// RowStrideBytes(). Only where ActiveVectorPath() is Avx2.
std::size_t SampleQuadsAvx2(const TileBlock& block, std::int64_t stride, std::size_t count,
                            const double* x, const double* y, TileBlock::Tile& tile,
                            FastWindowBounds& bounds, std::uint8_t* out);
#endif

}  // namespace velkor
