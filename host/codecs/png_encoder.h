// PNG files deflated in one pass over the whole image (DeflateZlib: ISA-L at
// the fastest level, libdeflate at the others): several times faster than
// libpng's zlib stream at the same level, and about as small.
// The bytes differ from libpng's, the pixels they decode to never do.
#pragma once

#include <cstdint>
#include <functional>

#include "host/codecs/image.h"

namespace velkor::host {

// How each row is filtered before the deflate.
enum class PngFilter {
  // Every row by the row above: one subtraction a byte, and on imagery and
  // maps nearly all that the best filter would gain.
  Up,
  // Per row the filter of the smallest sum of absolute residuals, as libpng
  // chooses by default: a few per cent smaller, several times the work.
  Adaptive,
};

struct PngEncoding {
  int level = 6;  // DeflateZlib's, 0 (stored) to 12; zlib's 1 to 9 mean about the same
  PngFilter filter = PngFilter::Adaptive;
};

// pixels: width x height x channels bytes, channels 3 (RGB) or 4 (RGBA),
// rows top first without padding. Deterministic: the same pixels and
// encoding always give the same file. Empty on failure (no memory, an edge
// of 0 or above PNG's limit).
Bytes EncodePngDeflated(const std::uint8_t* pixels, int width, int height, int channels,
                        const PngEncoding& encoding);

// The same, each row read in turn by readRow(y, row) into row (width x
// channels bytes), so that the image need not be in memory twice; a
// readRow that returns false ends the encoding with an empty result.
Bytes EncodePngDeflatedRows(int width, int height, int channels,
                            const std::function<bool(int y, std::uint8_t* row)>& readRow,
                            const PngEncoding& encoding);

}  // namespace velkor::host
