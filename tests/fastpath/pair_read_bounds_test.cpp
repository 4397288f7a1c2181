// The fast pair path reads 8 bytes of each source row of a sample, 2 more
// than its two neighbours there, so its window must keep those loads inside
// the tile. A tile that ends where a page without access begins turns a
// read past its last byte into a crash.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "layers/bilinear_kernel.h"
#include "layers/bilinear_row_sampler.h"
#include "layers/tile_block.h"
#include "plugin/velkor_data.h"

namespace velkor::testing {
namespace {

#if defined(_WIN32) || defined(__unix__)
#define VELKOR_GUARD_PAGES 1

// bytes of read-write memory whose end is the start of a page that faults on
// any access.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t bytes) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
#else
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    span_ = (bytes + page_ - 1) / page_ * page_ + page_;
#if defined(_WIN32)
    base_ =
        static_cast<char*>(VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (base_ == nullptr ||
        !VirtualProtect(base_ + span_ - page_, page_, PAGE_NOACCESS, &previous)) {
      return;
    }
#else
    void* const mapped =
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<char*>(mapped);
    if (mprotect(base_ + span_ - page_, page_, PROT_NONE) != 0) return;
#endif
    data_ = reinterpret_cast<std::uint8_t*>(base_ + span_ - page_ - bytes);
  }

  ~GuardedBytes() {
    if (base_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, span_);
#endif
  }

  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::uint8_t* data() const { return data_; }  // null if the pages could not be set up

 private:
  std::size_t page_ = 0, span_ = 0;
  char* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};
#endif

TEST(PairReadBounds, PairsOnATilesLastQuadRowStayInsideItsBuffer) {
#ifdef VELKOR_GUARD_PAGES
  constexpr std::int32_t kTile = 256;
  constexpr std::size_t kStride = kTile * 3;
  GuardedBytes tile(kStride * kTile);
  ASSERT_NE(tile.data(), nullptr) << "could not protect the page after the tile";
  for (std::size_t i = 0; i < kStride * kTile; ++i) {
    tile.data()[i] = static_cast<std::uint8_t>(i * 37 + i / kStride * 11);
  }
  ImageBuffer record{};
  record.data = tile.data();
  record.size = static_cast<std::uint32_t>(kStride * kTile);
  record.width = kTile;
  record.height = kTile;
  record.bytesPerPixel = 3;
  const TileBlock block(&record, TileKey{0, 0, 12}, 1, 1, kTile, kTile);

  // Pairs along the last row whose neighbours all lie in the tile, so their
  // lower neighbours are the buffer's last row: a pair at pixel 253 of it
  // reads up to the byte before the end, one at pixel 254 (which must go the
  // general way) would read 2 bytes past it.
  const std::vector<double> x = {240.5, 247.25, 252.75, 253.125, 253.5,  253.99,
                                 254.0, 254.5,  254.25, 254.75,  254.99, 254.01};
  const std::vector<double> y = {254.5, 254.0,  254.25, 254.75, 254.5, 254.99,
                                 254.5, 254.25, 254.99, 254.0,  254.5, 254.75};
  std::vector<std::uint8_t> pixels(x.size() * 3);
  BilinearRowSampler sampler(block, pixels.data(), x.size());
  sampler.OnRun(0, 0, x.size(), x.data(), y.data());

  for (std::size_t i = 0; i < x.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "sample (" << x[i] << ", " << y[i] << ")");
    std::int64_t ix = 0, iy = 0;
    double fx = 0, fy = 0;
    SplitPosition(x[i], ix, fx);
    SplitPosition(y[i], iy, fy);
    const std::uint8_t* p00 = tile.data() + iy * kStride + ix * 3;
    std::uint8_t expected[3];
    InterpolatePixel(p00, p00 + 3, p00 + kStride, p00 + kStride + 3, fx, fy, expected);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(int{pixels[i * 3 + ch]}, int{expected[ch]});
  }
#else
  GTEST_SKIP() << "needs page protection (POSIX or Windows)";
#endif
}

}  // namespace
}  // namespace velkor::testing
