// A strip's pixels in the order the output's bands take them, worked out on
// the thread that rendered the strip: strips render side by side, but one
// thread writes them all, so that every byte the writer need not touch is
// time off the whole run.
#pragma once

#include "host/codecs/image.h"

namespace velkor::render {

// RGB pixels and one alpha byte a pixel, as 4-byte RGBA; an empty alpha is
// opaque (255) everywhere.
host::Bytes WithAlpha(const host::Bytes& rgb, const host::Bytes& alpha);

}  // namespace velkor::render
