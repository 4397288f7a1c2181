#include "grid/vector_path.h"

#include <atomic>

#if defined(VELKOR_HAVE_AVX2_PATH)
#include <cpuid.h>
#endif

namespace velkor {

namespace {

// Zero is the state the library loads with (constant-initialised, nothing
// built at load time): nothing forced, the processor not yet asked.
enum : int { kNotForced = 0, kForcedSse2, kForcedAvx2 };
enum : int { kNotAsked = 0, kRunsNot, kRuns };
std::atomic<int> forcedPath{kNotForced};
std::atomic<int> avx2Runs{kNotAsked};

#if defined(VELKOR_HAVE_AVX2_PATH)
// AVX2 needs the processor's support and the system's: the system must
// save the upper halves of the registers on a switch of threads, which it
// announces through OSXSAVE and the SSE and AVX bits of XCR0.
bool ProcessorAndSystemRunAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  constexpr unsigned kSseAndAvxState = 0x6;
  if ((xcr0 & kSseAndAvxState) != kSseAndAvxState) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
}
#else
bool ProcessorAndSystemRunAvx2() { return false; }
#endif

}  // namespace

bool Avx2PathRuns() {
  int runs = avx2Runs.load(std::memory_order_relaxed);
  if (runs == kNotAsked) {
    // Threads that race here all find the same answer.
    runs = ProcessorAndSystemRunAvx2() ? kRuns : kRunsNot;
    avx2Runs.store(runs, std::memory_order_relaxed);
  }
  return runs == kRuns;
}

VectorPath ActiveVectorPath() {
  switch (forcedPath.load(std::memory_order_relaxed)) {
    case kForcedSse2:
      return VectorPath::Sse2;
    case kForcedAvx2:
      return VectorPath::Avx2;
    default:
      return Avx2PathRuns() ? VectorPath::Avx2 : VectorPath::Sse2;
  }
}

bool ForceVectorPath(VectorPath path) {
  if (path == VectorPath::Avx2 && !Avx2PathRuns()) return false;
  forcedPath.store(path == VectorPath::Avx2 ? kForcedAvx2 : kForcedSse2, std::memory_order_relaxed);
  return true;
}

void UnforceVectorPath() { forcedPath.store(kNotForced, std::memory_order_relaxed); }

}  // namespace velkor
