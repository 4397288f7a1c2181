// The fast kernels read 8 bytes of each source row of a sample where they
// need 6: the pairs 2 bytes past the right neighbour in both rows, the AVX2
// quads so in the upper row and from 2 bytes before the left neighbour in
// the lower one. Their windows must keep those loads inside the tile. A tile
// that begins and ends where pages without access do turns a read before its
// first byte or past its last into a crash.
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
#include "support/forced_path.h"

namespace velkor::testing {
namespace {

#if defined(_WIN32) || defined(__unix__)
#define VELKOR_GUARD_PAGES 1

// Whole pages of read-write memory with a page that faults on any access on
// either side.
class GuardedPages {
 public:
  explicit GuardedPages(std::size_t pages) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
#else
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    span_ = (pages + 2) * page_;
#if defined(_WIN32)
    base_ =
        static_cast<char*>(VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (base_ == nullptr || !VirtualProtect(base_, page_, PAGE_NOACCESS, &previous) ||
        !VirtualProtect(base_ + span_ - page_, page_, PAGE_NOACCESS, &previous)) {
      return;
    }
#else
    void* const mapped =
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<char*>(mapped);
    if (mprotect(base_, page_, PROT_NONE) != 0 ||
        mprotect(base_ + span_ - page_, page_, PROT_NONE) != 0) {
      return;
    }
#endif
    data_ = reinterpret_cast<std::uint8_t*>(base_ + page_);
  }

  ~GuardedPages() {
    if (base_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, span_);
#endif
  }

  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  std::size_t PageSize() const { return page_; }
  // Null if the pages could not be set up.
  std::uint8_t* data() const { return data_; }

 private:
  std::size_t page_ = 0, span_ = 0;
  char* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};
#endif

// Samples (x, y) of one run, each of whose neighbours lies in the tile.
struct EdgeRun {
  const char* name;
  std::vector<double> x, y;
};

void PrintTo(const EdgeRun& run, std::ostream* os) { *os << run.name; }

const EdgeRun kEdgeRuns[] = {
    // Along the last row whose neighbours all lie in the tile, the lower
    // neighbours in the buffer's last row: a pair at pixel 253 reads up to
    // the byte before the end, a quad at 254 up to the last byte; a pair at
    // 254 (which must go the general way) would read 2 bytes past it.
    {"LastRows",
     {240.5, 247.25, 252.75, 253.125, 253.5, 253.99, 254.0, 254.5, 254.25, 254.75, 254.99, 254.01},
     {254.5, 254.0, 254.25, 254.75, 254.5, 254.99, 254.5, 254.25, 254.99, 254.0, 254.5, 254.75}},
    // In the first column and the first row, whose reads begin at the
    // buffer's first byte; the quads' lower row 2 bytes before row 1.
    {"FirstColumnAndRow",
     {0.0, 0.5, 0.25, 0.99, 0.0, 0.75, 0.5, 0.0, 1.5, 2.25, 0.125, 0.0},
     {0.0, 0.0, 0.5, 0.25, 1.0, 0.99, 3.5, 2.25, 0.0, 0.5, 0.0, 7.75}},
    // The last column with all neighbours in the tile, in its first rows
    // and its last.
    {"LastColumn",
     {254.0, 254.5, 254.99, 254.25, 253.5, 254.75, 254.0, 254.5, 254.99, 254.25, 253.5, 254.75},
     {0.0, 0.5, 1.25, 2.0, 0.75, 3.5, 254.0, 254.5, 254.99, 253.25, 254.75, 253.5}},
};

class KernelReadBounds : public ::testing::TestWithParam<std::tuple<VectorPath, EdgeRun>> {};

TEST_P(KernelReadBounds, ReadsStayInsideTheTile) {
#ifdef VELKOR_GUARD_PAGES
  const ForcedVectorPath path(std::get<0>(GetParam()));
  if (!path.runs()) GTEST_SKIP() << "this machine cannot run the AVX2 path";
  const EdgeRun& run = std::get<1>(GetParam());

  constexpr std::int32_t kTile = 256;
  constexpr std::size_t kStride = kTile * 3;
  constexpr std::size_t kTileBytes = kStride * kTile;
  std::size_t page = GuardedPages(0).PageSize();
  ASSERT_EQ(kTileBytes % page, 0u) << "the tile must fill whole pages";
  GuardedPages tile(kTileBytes / page);
  ASSERT_NE(tile.data(), nullptr) << "could not protect the pages around the tile";
  for (std::size_t i = 0; i < kTileBytes; ++i) {
    tile.data()[i] = static_cast<std::uint8_t>(i * 37 + i / kStride * 11);
  }
  ImageBuffer record{};
  record.data = tile.data();
  record.size = static_cast<std::uint32_t>(kTileBytes);
  record.width = kTile;
  record.height = kTile;
  record.bytesPerPixel = 3;
  const TileBlock block(&record, TileKey{0, 0, 12}, 1, 1, kTile, kTile);

  std::vector<std::uint8_t> pixels(run.x.size() * 3);
  BilinearRowSampler sampler(block, pixels.data(), run.x.size());
  sampler.OnRun(0, 0, run.x.size(), run.x.data(), run.y.data());

  for (std::size_t i = 0; i < run.x.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "sample (" << run.x[i] << ", " << run.y[i] << ")");
    std::int64_t ix = 0, iy = 0;
    double fx = 0, fy = 0;
    SplitPosition(run.x[i], ix, fx);
    SplitPosition(run.y[i], iy, fy);
    const std::uint8_t* p00 = tile.data() + iy * kStride + ix * 3;
    std::uint8_t expected[3];
    InterpolatePixel(p00, p00 + 3, p00 + kStride, p00 + kStride + 3, fx, fy, expected);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(int{pixels[i * 3 + ch]}, int{expected[ch]});
  }
#else
  GTEST_SKIP() << "needs page protection (POSIX or Windows)";
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, KernelReadBounds,
                         ::testing::Combine(::testing::ValuesIn(kVectorPaths),
                                            ::testing::ValuesIn(kEdgeRuns)),
                         [](const auto& info) {
                           return VectorPathName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace velkor::testing
