// The viewer may call the 32-bit Windows DLL with a stack aligned to no more
// than the 4 bytes that the platform's calling convention promises, while
// the AVX2 path keeps 32-byte vectors on the stack. Its functions realign
// the stack where they need it; here the completion runs on that path from
// a stack offset by every multiple of 4 within 32 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "grid/velkor_coord_transform.h"
#include "layers/one_zone_layer.h"
#include "support/forced_path.h"
#include "support/request_head.h"

#if defined(_WIN32) && defined(__i386__)
#define VELKOR_OFFSET_STACK 1

// Calls fn(arg) with the stack pointer offset bytes below a 32-byte boundary,
// and 16 more, at the call: every offset that is a multiple of 4 gives
// another alignment within 32 bytes. cdecl.
extern "C" void CallWithStackOffset(void (*fn)(void*), void* arg,
                                    std::uint32_t offset) __asm__("velkor_call_with_stack_offset");
__asm__(
    ".text\n"
    ".globl velkor_call_with_stack_offset\n"
    "velkor_call_with_stack_offset:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl 16(%ebp), %edx\n"
    "  andl $-32, %esp\n"
    "  subl %edx, %esp\n"
    "  subl $12, %esp\n"
    "  pushl %ecx\n"
    "  call *%eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");
#endif

namespace velkor::testing {
namespace {

#ifdef VELKOR_OFFSET_STACK
struct Completion {
  DataRequestRecord request{};
  const CoordTransform* grid = nullptr;
  int result = VELKOR_FAILED;
  ImageBuffer image{};
};

// No exception may pass the frame of the assembly above.
void Complete(void* arg) {
  auto& c = *static_cast<Completion*>(arg);
  try {
    c.result = OneZoneLayer(c.grid).BuildImage(&c.request, &c.image);
  } catch (...) {
    c.result = VELKOR_FAILED;
  }
}
#endif

TEST(MisalignedStack, TheAvxTwoPathRunsFromAStackOfAnyAlignment) {
#ifdef VELKOR_OFFSET_STACK
  const VelkorCoordTransform grid(LayerKind::Sat);
  const DataRequestRecord head = RequestHead(0, 14, 203, 61, {14.30, 50.00, 14.42, 50.04});
  TileList tiles;
  grid.GetTiles(RequestBounds(head), head.zoom, tiles);
  std::vector<std::vector<std::uint8_t>> pixels(tiles.size());
  std::vector<ImageBuffer> records(tiles.size());
  for (std::size_t k = 0; k < tiles.size(); ++k) {
    pixels[k].resize(256 * 256 * 3);
    for (std::size_t i = 0; i < pixels[k].size(); ++i) {
      pixels[k][i] = static_cast<std::uint8_t>(i * 7 + k * 31);
    }
    records[k] =
        ImageBuffer{pixels[k].data(), static_cast<std::uint32_t>(pixels[k].size()), 256, 256, 3, 0};
  }
  const auto completion = [&] {
    Completion c;
    c.request = head;
    c.request.images = records.data();
    c.request.imageCount = static_cast<std::int32_t>(records.size());
    c.grid = &grid;
    return c;
  };

  Completion expected = completion();
  {
    const ForcedVectorPath path(VectorPath::Sse2);
    Complete(&expected);
  }
  std::unique_ptr<std::uint8_t[]> expectedPixels(expected.image.data);
  ASSERT_EQ(expected.result, VELKOR_OK);

  const ForcedVectorPath path(VectorPath::Avx2);
  if (!path.runs()) GTEST_SKIP() << "this machine cannot run the AVX2 path";
  for (std::uint32_t offset = 0; offset < 32; offset += 4) {
    SCOPED_TRACE(::testing::Message() << "stack " << offset << " bytes below 32-byte alignment");
    Completion c = completion();
    CallWithStackOffset(Complete, &c, offset);
    std::unique_ptr<std::uint8_t[]> got(c.image.data);
    ASSERT_EQ(c.result, VELKOR_OK);
    ASSERT_EQ(c.image.size, expected.image.size);
    EXPECT_TRUE(std::equal(got.get(), got.get() + c.image.size, expectedPixels.get()));
  }
#else
  GTEST_SKIP() << "for 32-bit Windows, whose calls promise 4 bytes of stack alignment";
#endif
}

}  // namespace
}  // namespace velkor::testing
