#include "host/codecs/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "host/codecs/zlib_deflate.h"

namespace velkor::host {

namespace {

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Readers buffer a chunk whole; a few MiB keeps that bounded for any image.
constexpr std::size_t kMaxIdatBytes = std::size_t{4} << 20;
constexpr std::uint32_t kMaxEdge = 0x7FFFFFFF;  // PNG's limit for both edges

enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

void PutU32(Bytes& out, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

void PutChunk(Bytes& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  PutU32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  // The CRC covers the type and the data.
  PutU32(out, libdeflate_crc32(0, out.data() + start, 4 + size));
}

std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// One row through one filter into out (rowBytes bytes); prior is the row
// above, or null for the first, which PNG filters against zeros.
void FilterRow(FilterType type, const std::uint8_t* row, const std::uint8_t* prior,
               std::size_t rowBytes, std::size_t bpp, std::uint8_t* out) {
  switch (type) {
    case kNone:
      std::memcpy(out, row, rowBytes);
      return;
    case kSub:
      std::memcpy(out, row, std::min(bpp, rowBytes));
      for (std::size_t i = bpp; i < rowBytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
      return;
    case kUp:
      if (prior == nullptr) return FilterRow(kNone, row, prior, rowBytes, bpp, out);
      for (std::size_t i = 0; i < rowBytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
      return;
    case kAverage:
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        const unsigned up = prior != nullptr ? prior[i] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - ((left + up) >> 1));
      }
      return;
    case kPaeth:
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int up = prior != nullptr ? prior[i] : 0;
        const int upLeft = i >= bpp && prior != nullptr ? prior[i - bpp] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - Paeth(left, up, upLeft));
      }
      return;
  }
}

// libpng's measure of a filtered row: residuals read as signed bytes.
std::uint64_t Cost(const std::uint8_t* filtered, std::size_t rowBytes) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < rowBytes; ++i) {
    const int v = static_cast<std::int8_t>(filtered[i]);
    sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
  }
  return sum;
}

// A buffer of bytes left uninitialised: each is written whole before it is
// read, and zeroing a map's worth first costs a pass over memory.
class RawBuffer {
 public:
  explicit RawBuffer(std::size_t size) : bytes_(new std::uint8_t[size]), size_(size) {}
  std::uint8_t* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// The working buffers are not kept between images: a server encodes on many
// threads, and buffers kept by each of them would hold megabytes for every
// thread that ever encoded a large map; the server's heaps keep freed
// buffers of this size for the next map anyway.

}  // namespace

Bytes EncodePngDeflated(const std::uint8_t* pixels, int width, int height, int channels,
                        const PngEncoding& encoding) {
  if (pixels == nullptr) return {};
  const std::size_t rowBytes = static_cast<std::size_t>(width > 0 ? width : 0) * channels;
  return EncodePngDeflatedRows(
      width, height, channels,
      [&](int y, std::uint8_t* row) {
        std::memcpy(row, pixels + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        return true;
      },
      encoding);
}

Bytes EncodePngDeflatedRows(int width, int height, int channels,
                            const std::function<bool(int y, std::uint8_t* row)>& readRow,
                            const PngEncoding& encoding) {
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
      static_cast<std::uint32_t>(width) > kMaxEdge ||
      static_cast<std::uint32_t>(height) > kMaxEdge || encoding.level < 0 ||
      encoding.level > kMaxDeflateLevel) {
    return {};
  }
  const std::size_t bpp = static_cast<std::size_t>(channels);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * bpp;
  const std::size_t rows = static_cast<std::size_t>(height);
  if (rowBytes + 1 > std::numeric_limits<std::size_t>::max() / rows) return {};
  try {
    RawBuffer filtered((rowBytes + 1) * rows);
    RawBuffer trial(encoding.filter == PngFilter::Adaptive ? rowBytes : 0);
    // This row and the one above, in turn.
    RawBuffer lines(2 * rowBytes);
    for (std::size_t y = 0; y < rows; ++y) {
      std::uint8_t* row = lines.data() + (y % 2) * rowBytes;
      if (!readRow(static_cast<int>(y), row)) return {};
      const std::uint8_t* prior = y > 0 ? lines.data() + ((y + 1) % 2) * rowBytes : nullptr;
      std::uint8_t* out = filtered.data() + y * (rowBytes + 1);
      if (encoding.filter == PngFilter::Up) {
        out[0] = prior != nullptr ? kUp : kNone;
        FilterRow(kUp, row, prior, rowBytes, bpp, out + 1);
        continue;
      }
      // In libpng's order, the first of equal costs kept.
      FilterType best = kNone;
      FilterRow(kNone, row, prior, rowBytes, bpp, out + 1);
      std::uint64_t bestCost = Cost(out + 1, rowBytes);
      for (FilterType type : {kSub, kUp, kAverage, kPaeth}) {
        FilterRow(type, row, prior, rowBytes, bpp, trial.data());
        const std::uint64_t cost = Cost(trial.data(), rowBytes);
        if (cost < bestCost) {
          bestCost = cost;
          best = type;
          std::memcpy(out + 1, trial.data(), rowBytes);
        }
      }
      out[0] = best;
    }

    DeflatedBytes packed;
    if (!DeflateZlib(filtered.data(), filtered.size(), encoding.level, packed)) return {};
    const std::size_t packedSize = packed.size;

    Bytes file;
    file.reserve(packedSize + packedSize / kMaxIdatBytes * 12 + 64);
    file.insert(file.end(), std::begin(kSignature), std::end(kSignature));
    Bytes header;
    PutU32(header, static_cast<std::uint32_t>(width));
    PutU32(header, static_cast<std::uint32_t>(height));
    // 8 bits, RGB (2) or RGBA (6), deflate, adaptive filtering, no interlace.
    const std::uint8_t rest[] = {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0};
    header.insert(header.end(), std::begin(rest), std::end(rest));
    PutChunk(file, "IHDR", header.data(), header.size());
    for (std::size_t at = 0; at < packedSize; at += kMaxIdatBytes)
      PutChunk(file, "IDAT", packed.bytes.get() + at, std::min(kMaxIdatBytes, packedSize - at));
    PutChunk(file, "IEND", nullptr, 0);
    return file;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace velkor::host
