// PNG through libpng: encoded as 8-bit RGB, decoded from any PNG to 8-bit
// RGB beside its alpha.
#pragma once

#include <cstddef>
#include <string>

#include "host/codecs/image.h"

namespace velkor::host {

// rgb holds width x height x 3 bytes. The encoding is deterministic: the same
// pixels always give the same file. Empty on failure.
Bytes EncodePng(const std::uint8_t* rgb, int width, int height);

// Any PNG (palette, grey, alpha, 16-bit, interlaced) to 8-bit RGB as it is
// stored, not blended with anything, and the alpha of a file that has one
// (an alpha channel or a transparent colour) into out.alpha. 16 bits become
// 8 by the standard scaling, round(v * 255 / 65535); no gamma is applied,
// since a tile's samples are already the colours to show. false, with a
// reason in error, if the bytes are no whole, readable PNG.
bool DecodePng(const std::uint8_t* data, std::size_t size, DecodedImage& out, std::string& error);

}  // namespace velkor::host
