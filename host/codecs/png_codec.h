// PNG through libpng's simplified interface, always as 8-bit RGB.
#pragma once

#include <cstddef>
#include <string>

#include "host/codecs/image.h"

namespace velkor::host {

// rgb holds width x height x 3 bytes. The encoding is deterministic: the same
// pixels always give the same file. Empty on failure.
Bytes EncodePng(const std::uint8_t* rgb, int width, int height);

// Any PNG (palette, grey, alpha, 16-bit) to 8-bit RGB; alpha is dropped.
// false, with a reason in error, if the bytes are no readable PNG.
bool DecodePng(const std::uint8_t* data, std::size_t size, DecodedImage& out, std::string& error);

}  // namespace velkor::host
