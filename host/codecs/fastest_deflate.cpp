#include "host/codecs/fastest_deflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace velkor::host {

namespace {

// A sixth of a map in slices spread over it: its codes make files a few per
// cent larger than the whole map's would, for a sixth of the counting.
constexpr std::size_t kSliceBytes = 16 * 1024;
constexpr std::size_t kBytesPerSlice = 6 * kSliceBytes;
// A huge image's values are no more varied than a map's: past this many
// slices more counting buys nothing.
constexpr std::size_t kMaxSlices = 64;

// The stream's state (its window and hash table), the codes and the counts
// they are made from, a thread's own and kept: about a hundred kilobytes
// that a small buffer would otherwise allocate each time.
struct FastestState {
  isal_zstream stream;
  isal_hufftables codes;
  isal_huff_histogram counts;
};

// Counts from the whole buffer where a sample would be most of it.
void CountSymbols(std::uint8_t* data, std::size_t size, isal_huff_histogram& counts) {
  std::memset(&counts, 0, sizeof counts);
  if (size <= 4 * kSliceBytes) {
    isal_update_histogram(data, static_cast<int>(size), &counts);
    return;
  }
  const std::size_t slices = std::clamp<std::size_t>(size / kBytesPerSlice, 2, kMaxSlices);
  for (std::size_t i = 0; i < slices; ++i) {
    isal_update_histogram(data + (size - kSliceBytes) * i / (slices - 1),
                          static_cast<int>(kSliceBytes), &counts);
  }
}

}  // namespace

bool DeflateZlibFastest(const std::uint8_t* data, std::size_t size, DeflatedBytes& out) {
  if (size > kFastestDeflateMaxInput) return false;
  thread_local std::unique_ptr<FastestState> kept;
  if (!kept) kept = std::make_unique<FastestState>();
  FastestState& state = *kept;
  // ISA-L reads its input through pointers to non-const; it never writes it.
  auto* in = const_cast<std::uint8_t*>(data);
  CountSymbols(in, size, state.counts);
  // Every symbol gets a code, so the codes serve the bytes the sample missed.
  if (isal_create_hufftables(&state.codes, &state.counts) != 0) return false;

  // Room for the input stored as it is, which one pass falls back to where
  // it cannot compress: five bytes of header a stored block of 65,535.
  const std::size_t bound = size + 5 * (size / 65535 + 1) + 64;
  out.Reserve(bound);
  isal_zstream& stream = state.stream;
  isal_deflate_stateless_init(&stream);
  stream.level = 0;
  stream.hufftables = &state.codes;
  stream.gzip_flag = IGZIP_ZLIB;
  stream.flush = NO_FLUSH;
  stream.end_of_stream = 1;
  stream.next_in = in;
  stream.avail_in = static_cast<std::uint32_t>(size);
  stream.next_out = out.bytes.get();
  stream.avail_out = static_cast<std::uint32_t>(bound);
  if (isal_deflate_stateless(&stream) != COMP_OK) return false;
  out.size = stream.total_out;
  return true;
}

}  // namespace velkor::host
