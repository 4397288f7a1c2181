// Stand-ins for the provider's "no imagery" tiles. The plug-in knows them by
// their exact file size (kPlaceholderSizes) and by the name of the
// editor that saved them within the first kilobyte; these files have both and
// are still whole images of 256 x 256 grey pixels that any decoder reads.
#pragma once

#include <cstdint>

#include "host/codecs/image.h"
#include "host/codecs/tile_decoder.h"
#include "layers/placeholder_sizes.h"

namespace velkor::host {

using velkor::kPlaceholderSizes;

// The grey of the placeholder picture; the plug-in paints these tiles white,
// so grey in a result means it did not.
constexpr std::uint8_t kPlaceholderGrey = 0xC8;

// A PNG (with a text chunk naming the editor) or a JPEG (with a comment
// segment), padded by a further chunk or comment to exactly size bytes.
// Empty if the picture alone is larger than size.
Bytes MakePlaceholderFile(FileFormat format, std::uint32_t size);

}  // namespace velkor::host
