// One zlib stream of a whole buffer, by the library that is quickest at the
// level asked for: ISA-L's deflate for the fastest level, libdeflate's for
// every other. Both are one pass over memory with no zlib stream state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velkor::host {

// Bytes left uninitialised beyond size: each is written before it is read,
// and zeroing a map's worth first costs a pass over memory.
struct DeflatedBytes {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

constexpr int kFastestDeflateLevel = 1;
constexpr int kMaxDeflateLevel = 12;

// level: 0 (stored), 1 (ISA-L's fast deflate: about zlib's fastest level in
// size, a few times quicker than any other level here), 2 to 12
// (libdeflate's; zlib's 2 to 9 mean about the same). False for a level out
// of range or without memory. The same bytes and level give the same stream
// on one processor; ISA-L may choose other matches on another.
bool DeflateZlib(const std::uint8_t* data, std::size_t size, int level, DeflatedBytes& out);

}  // namespace velkor::host
