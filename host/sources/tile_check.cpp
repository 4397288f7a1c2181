/*
 * Decodes a file and holds it to the grid's tile size; the timed form runs the plain one and adds
 * its duration.
 */
#include "host/sources/tile_check.h"

#include <chrono>

#include "host/codecs/tile_decoder.h"
#include "host/sources/provider_grid.h"

namespace velkor::host {

bool DecodeAsTile(const Bytes& file, DecodedImage& image, std::string& reason) {
  if (DecodeTile(file, image, reason)) {
    if (image.width == kTileSizePx && image.height == kTileSizePx) return true;
    reason = std::to_string(image.width) + " x " + std::to_string(image.height) +
             " pixels, not 256 x 256";
  }
  // Reached also by a whole image of the wrong size, whose pixels must not stay behind.
  image = DecodedImage{};
  return false;
}

bool DecodeAsTile(const Bytes& file, FetchedTile& tile, std::string& reason) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = DecodeAsTile(file, tile.image, reason);
  // Counted on failure too.
  tile.decodeSeconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok;
}

}  // namespace velkor::host
