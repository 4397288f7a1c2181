#include "host/codecs/zlib_deflate.h"

#include <libdeflate.h>

#include <new>

#include "host/codecs/fastest_deflate.h"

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

}  // namespace

bool DeflateZlib(const std::uint8_t* data, std::size_t size, int level, DeflatedBytes& out) {
  if (level < 0 || level > kMaxDeflateLevel) return false;
  try {
    if (level == kFastestDeflateLevel && size <= kFastestDeflateMaxInput)
      return DeflateZlibFastest(data, size, out);
    libdeflate_compressor* compressor = CompressorFor(level);
    if (compressor == nullptr) return false;
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, size);
    out.Reserve(bound);
    out.size = libdeflate_zlib_compress(compressor, data, size, out.bytes.get(), bound);
    return out.size != 0;  // the bound always fits
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace velkor::host
