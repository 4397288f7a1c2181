// The fastest level's zlib stream: ISA-L's single-pass deflate (one hash
// probe a position, greedy matches) with Huffman codes made for the buffer
// from a sample of it. Photographic rows barely repeat, so what makes their
// stream small is codes fitted to their symbols (literals and the few
// matches alike), and a sample fits them nearly as well as the whole buffer
// at a fraction of its cost.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/codecs/zlib_deflate.h"

namespace velkor::host {

// The largest buffer one pass takes: ISA-L's counts are 32 bits wide, its
// output bound included.
constexpr std::size_t kFastestDeflateMaxInput = std::size_t{1} << 31;

// size at most kFastestDeflateMaxInput, else false. Throws std::bad_alloc
// without memory (DeflateZlib answers false). The same bytes always give the
// same stream.
bool DeflateZlibFastest(const std::uint8_t* data, std::size_t size, DeflatedBytes& out);

}  // namespace velkor::host
