// One zlib stream of a whole buffer, in one pass over memory with no zlib
// stream state (ISA-L's at the fastest level, libdeflate's at the others):
// what the PNG encoder and velkor-render's GeoTIFF tiles share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velkor::host {

// Bytes left uninitialised beyond size: each is written before it is read,
// and zeroing a map's worth first costs a pass over memory. Kept by a caller
// that deflates buffer after buffer, its bytes serve the next one that fits.
struct DeflatedBytes {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;

  // Room for at least bound bytes, the bytes there kept where they fit.
  // Throws std::bad_alloc without memory.
  void Reserve(std::size_t bound) {
    if (capacity >= bound) return;
    bytes.reset(new std::uint8_t[bound]);
    capacity = bound;
  }
};

constexpr int kMaxDeflateLevel = 12;
// ISA-L's single pass (fastest_deflate.h), where the buffer fits it; else,
// and at the other levels, libdeflate's.
constexpr int kFastestDeflateLevel = 1;

// level: 0 (stored) to 12, libdeflate's scale; zlib's 1 to 9 mean about the
// same. False for a level out of range or without memory. The same bytes and
// level always give the same stream.
bool DeflateZlib(const std::uint8_t* data, std::size_t size, int level, DeflatedBytes& out);

}  // namespace velkor::host
