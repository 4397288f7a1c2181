// What makes a file a tile: a whole JPEG or PNG of 256 x 256 pixels. Every
// source checks this before it hands a file on or keeps it.
#pragma once

#include <string>

#include "host/codecs/image.h"
#include "host/sources/tile_source.h"

namespace velkor::host {

// true and the pixels, or false with the reason ("not a JPEG or PNG image
// (0 bytes)", "128 x 128 pixels, not 256 x 256").
bool DecodeAsTile(const Bytes& file, DecodedImage& image, std::string& reason);

// The same into tile.image, adding the time it took to tile.decodeSeconds.
bool DecodeAsTile(const Bytes& file, FetchedTile& tile, std::string& reason);

}  // namespace velkor::host
