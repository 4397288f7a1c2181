#include "host/codecs/zlib_deflate.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace velkor::host {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor a thread and level, kept: a high level's tables take
// longer to allocate than a small map takes to deflate.
libdeflate_compressor* CompressorFor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> kept;
  thread_local int keptLevel = -1;
  if (!kept || keptLevel != level) {
    kept.reset(libdeflate_alloc_compressor(level));
    keptLevel = kept ? level : -1;
  }
  return kept.get();
}

bool DeflateWithLibdeflate(const std::uint8_t* data, std::size_t size, int level,
                           DeflatedBytes& out) {
  libdeflate_compressor* compressor = CompressorFor(level);
  if (compressor == nullptr) return false;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, size);
  out.bytes.reset(new std::uint8_t[bound]);
  out.size = libdeflate_zlib_compress(compressor, data, size, out.bytes.get(), bound);
  return out.size != 0;  // the bound always fits
}

// ISA-L's second level: the same speed as its first on imagery, and a few
// per cent smaller, about zlib's fastest level behind libpng's filters.
constexpr std::uint32_t kIsalLevel = 2;
// The stream's counts are 32 bits wide: the input goes in pieces.
constexpr std::size_t kIsalPiece = std::size_t{1} << 30;

// The stream and its level's hash tables: a few hundred kilobytes, which
// ISA-L sets up afresh for every stream. Not kept between calls: a server
// encodes on many threads, and each would hold its own for good.
struct IsalState {
  isal_zstream stream;
  std::uint8_t levelBuffer[ISAL_DEF_LVL2_DEFAULT];
};

bool DeflateWithIsal(const std::uint8_t* data, std::size_t size, DeflatedBytes& out) {
  // The level's tables are left uninitialised, as ISA-L clears them itself
  // for each stream; the stream's state is not all set by its init.
  const std::unique_ptr<IsalState> state(new IsalState);
  isal_zstream& stream = state->stream;
  std::memset(&stream, 0, sizeof stream);
  isal_deflate_init(&stream);
  stream.level = kIsalLevel;
  stream.level_buf = state->levelBuffer;
  stream.level_buf_size = sizeof state->levelBuffer;
  stream.gzip_flag = IGZIP_ZLIB;
  stream.flush = NO_FLUSH;

  // Room for the input as it is, which compressed data needs by far; more
  // only where it does not compress.
  std::size_t capacity = size + size / 64 + 1024;
  out.bytes.reset(new std::uint8_t[capacity]);
  out.size = 0;
  std::size_t fed = 0;
  do {
    if (stream.avail_in == 0) {
      const std::size_t piece = std::min(kIsalPiece, size - fed);
      stream.next_in = const_cast<std::uint8_t*>(data + fed);
      stream.avail_in = static_cast<std::uint32_t>(piece);
      fed += piece;
      stream.end_of_stream = fed == size ? 1 : 0;
    }
    if (out.size == capacity) {
      const std::size_t larger = capacity + capacity / 2 + 4096;
      std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[larger]);
      std::memcpy(grown.get(), out.bytes.get(), out.size);
      out.bytes = std::move(grown);
      capacity = larger;
    }
    const std::size_t room =
        std::min<std::size_t>(capacity - out.size, std::numeric_limits<std::uint32_t>::max());
    stream.next_out = out.bytes.get() + out.size;
    stream.avail_out = static_cast<std::uint32_t>(room);
    if (isal_deflate(&stream) != COMP_OK) return false;
    out.size += room - stream.avail_out;
  } while (stream.internal_state.state != ZSTATE_END);
  return true;
}

}  // namespace

bool DeflateZlib(const std::uint8_t* data, std::size_t size, int level, DeflatedBytes& out) {
  if (level < 0 || level > kMaxDeflateLevel) return false;
  try {
    if (level == kFastestDeflateLevel) return DeflateWithIsal(data, size, out);
    return DeflateWithLibdeflate(data, size, level, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace velkor::host
