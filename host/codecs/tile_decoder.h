// The host's decoder: a downloaded file to 3-byte pixels, chosen by the
// file's magic bytes rather than by what the server claims it sent.
#pragma once

#include <string>

#include "host/codecs/image.h"

namespace velkor::host {

enum class FileFormat { Unknown, Png, Jpeg };

FileFormat SniffFormat(const Bytes& file);

// false, with a reason in error, for anything but a whole JPEG or PNG. A
// PNG's alpha is settled for the plug-in, which knows none: a transparent
// pixel is white with alpha 0 in out.alpha (no data), a partly transparent
// one is blended onto white and opaque.
bool DecodeTile(const Bytes& file, DecodedImage& out, std::string& error);

}  // namespace velkor::host
