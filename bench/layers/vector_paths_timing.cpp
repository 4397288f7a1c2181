// The completion on its two vector paths (grid/vector_path.h), SSE2 and
// AVX2, on the screens of bench/support, in one run: the two take turns so
// that a change in the machine's load meets both, each keeps its best time,
// and the images of the one must equal the other's byte for byte. Standard
// library only, so that it builds wherever the plug-in does: natively, with
// -m32 and for Windows, which bench/run.sh paths runs under Wine.
//
// Usage: velkor_vector_paths [ROUNDS [sse2|avx2|both [SCREEN]]]
// ROUNDS defaults to 15; a path named is timed alone (to profile it); a
// screen named (Prague/z15) is the only one timed.
//
// With glibc the benchmark keeps freed blocks in its heap, as glibc's 64-bit
// allocator does by itself for blocks of a screen's size: its 32-bit
// allocator maps every block over 512 KB anew and unmaps it on delete, so
// there each completion would also time the kernel's faulting in and
// clearing of the fresh output array, the same on both paths. What that costs
// is measured first and printed. VELKOR_BENCH_SYSTEM_HEAP=1 leaves the
// allocator as it is, to time that too. Windows' heap maps large blocks anew
// and has no such setting.
// Exit status 0; 1 if the paths differ or a completion fails; 2 for a wrong
// command line or if the machine cannot run the AVX2 path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "grid/vector_path.h"
#include "grid/velkor_coord_transform.h"
#include "layers/velkor_data_src_layer.h"
#include "support/screen_request.h"

namespace {

using velkor::VectorPath;

// The time a completion takes. On Linux the processor time of the process
// (one thread: the completion's), which a shared machine's other work does
// not lengthen; on Windows, whose clock() is the wall clock, the wall clock.
double Seconds() {
#if defined(_WIN32)
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#else
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

const char* ClockName() {
#if defined(_WIN32)
  return "wall time";
#else
  return "processor time";
#endif
}

// One completion as the dispatcher runs it, on path; its time in seconds,
// its image kept.
double TimeCompletion(const velkor::VelkorDataSrcLayer& layer, const velkor::bench::TileSet& tiles,
                      VectorPath path, std::vector<std::uint8_t>& image) {
  velkor::ForceVectorPath(path);
  DataRequestRecord request = tiles.Completed();
  ImageBuffer out{};
  const double start = Seconds();
  const int result = layer.BuildImage(&request, &out);
  const double end = Seconds();
  std::unique_ptr<std::uint8_t[]> pixels(out.data);
  if (result != VELKOR_OK) {
    std::fprintf(stderr, "the completion failed: %d\n", result);
    std::exit(1);
  }
  image.assign(pixels.get(), pixels.get() + out.size);
  return end - start;
}

// What every completion of the screen spends outside the pixel loop on both
// paths alike: its output array, new, written one byte a page and deleted.
// Where the allocator maps an array that large afresh each time (glibc's
// 32-bit allocator, Windows' heap) this is the first touch of every page.
double FreshOutputSeconds(std::size_t bytes) {
  const double start = Seconds();
  std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[bytes]);
  for (std::size_t i = 0; i < bytes; i += 4096) pixels[i] = static_cast<std::uint8_t>(i);
  volatile std::uint8_t last = pixels[bytes - 1] = 1;
  static_cast<void>(last);
  pixels.reset();
  return Seconds() - start;
}

// True if freed blocks of any size now stay in the heap for the next
// allocation: none is mapped on its own, and the heap's top is never given
// back.
bool KeepFreedBlocksInHeap() {
#if defined(__GLIBC__)
  if (std::getenv("VELKOR_BENCH_SYSTEM_HEAP") != nullptr) return false;
  return mallopt(M_MMAP_MAX, 0) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
#else
  return false;
#endif
}

const char* BuildName() {
#if defined(_WIN32)
  return "32-bit Windows";
#elif defined(__i386__)
  return "32-bit Linux (-m32)";
#else
  return "native";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string only = argc > 2 && std::string(argv[2]) != "both" ? argv[2] : "";
  const std::string screenName = argc > 3 ? argv[3] : "";
  bool screenKnown = screenName.empty();
  for (const auto& screen : velkor::bench::ScreenCases()) screenKnown |= screenName == screen.name;
  if (argc > 4 || rounds < 1 || (only != "" && only != "sse2" && only != "avx2") || !screenKnown) {
    std::fprintf(stderr, "usage: %s [ROUNDS [sse2|avx2|both [SCREEN]]]\n", argv[0]);
    return 2;
  }
  if (!velkor::Avx2PathRuns() && only != "sse2") {
    std::fprintf(stderr, "this machine cannot run the AVX2 path\n");
    return 2;
  }
  const bool timeSse2 = only != "avx2", timeAvx2 = only != "sse2";
  std::printf("Completion by vector path, %s build, best %s of %d%s\n", BuildName(), ClockName(),
              rounds, timeSse2 && timeAvx2 ? ", the paths taking turns" : "");

  // Before the heap's settings change: what the allocator as the system
  // has it adds to every completion of a screen this size.
  const velkor::bench::ScreenCase& first = velkor::bench::ScreenCases().front();
  const std::size_t outputBytes = std::size_t{first.width} * first.height * 3;
  double fresh = 1e300;
  for (int i = 0; i < rounds; ++i) fresh = std::min(fresh, FreshOutputSeconds(outputBytes));
  const bool kept = KeepFreedBlocksInHeap();
  std::printf("A fresh %u x %u output array costs %.2f ms; %s\n", first.width, first.height,
              fresh * 1e3,
              kept ? "freed blocks are kept in the heap, so the times below are without it"
                   : "the times below include it where the allocator maps the array anew");

  velkor::VelkorDataSrcLayer layer;
  layer.Init(u"sat");
  const velkor::VelkorCoordTransform grid(velkor::LayerKind::Sat);
  bool same = true;
  for (const velkor::bench::ScreenCase& screen : velkor::bench::ScreenCases()) {
    if (!screenName.empty() && screenName != screen.name) continue;
    const velkor::bench::TileSet tiles(grid, velkor::bench::ScreenRequest(screen));
    double sse2 = 1e300, avx2 = 1e300;
    std::vector<std::uint8_t> sse2Image, avx2Image;
    for (int i = 0; i < rounds; ++i) {
      if (timeSse2)
        sse2 = std::min(sse2, TimeCompletion(layer, tiles, VectorPath::Sse2, sse2Image));
      if (timeAvx2)
        avx2 = std::min(avx2, TimeCompletion(layer, tiles, VectorPath::Avx2, avx2Image));
    }
    std::printf("  %-16s %4u x %-4u", screen.name, screen.width, screen.height);
    if (timeSse2) std::printf("  SSE2 %7.2f ms", sse2 * 1e3);
    if (timeAvx2) std::printf("  AVX2 %7.2f ms", avx2 * 1e3);
    if (timeSse2 && timeAvx2) {
      const bool equal = sse2Image == avx2Image;
      same = same && equal;
      std::printf("  %5.2fx faster%s", sse2 / avx2, equal ? "" : "  IMAGES DIFFER");
    }
    std::printf("\n");
  }
  velkor::UnforceVectorPath();
  return same ? 0 : 1;
}
