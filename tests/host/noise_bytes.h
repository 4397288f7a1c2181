// Bytes no deflate can shorten (xorshift), so that a stream must carry them
// stored: the case where a compressor's output is largest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/codecs/image.h"

namespace velkor::host {

inline Bytes NoiseBytes(std::size_t size, std::uint32_t seed = 2463534242u) {
  Bytes bytes(size);
  std::uint32_t state = seed;
  for (std::uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

}  // namespace velkor::host
