#include "layers/bilinear_row_sampler.h"

#include "layers/bilinear_kernel.h"

namespace velkor {

void BilinearRowSampler::OnRow(std::size_t row, const double* x, const double* y) {
  std::uint8_t* out = pixels_ + row * width_ * TileBlock::kBytesPerPixel;
  const std::int64_t stride = block_.RowStrideBytes();
  for (std::size_t c = 0; c < width_; ++c, out += TileBlock::kBytesPerPixel) {
    std::int64_t ix = 0, iy = 0;
    double fx = 0, fy = 0;
    SplitPosition(x[c], ix, fx);
    SplitPosition(y[c], iy, fy);
    if (!tile_.HoldsQuad(ix, iy) && !block_.QuadTileAt(ix, iy, tile_)) {
      InterpolatePixel(block_.PixelAt(ix, iy), block_.PixelAt(ix + 1, iy),
                       block_.PixelAt(ix, iy + 1), block_.PixelAt(ix + 1, iy + 1), fx, fy, out);
      continue;
    }
    const std::uint8_t* p00 =
        tile_.data + (iy - tile_.y0) * stride + (ix - tile_.x0) * TileBlock::kBytesPerPixel;
    InterpolatePixel(p00, p00 + TileBlock::kBytesPerPixel, p00 + stride,
                     p00 + stride + TileBlock::kBytesPerPixel, fx, fy, out);
  }
}

}  // namespace velkor
