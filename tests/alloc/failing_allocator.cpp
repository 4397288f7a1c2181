/*
 * Sends each replaced operator new to one of four helpers, which ask a per-thread countdown
 * whether to fail before taking memory from malloc or posix_memalign. Memory from both is released
 * with free, so the deletes all share one body. Arming restarts the count, unpaused allocations
 * advance it, and disarming stops it and reports the outcome. As this state is thread-local,
 * arming, the code under test and disarming must share a thread.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace velkor::testing {
namespace {

// Per thread: gtest's and the sanitizers' threads allocate as they please.
thread_local long failAt = 0;  // 0: off
thread_local long counted = 0;
// Outlives disarming; only the next arming clears it.
thread_local bool reached = false;
thread_local bool paused = false;

// The equality test makes exactly one allocation fail: with failAt 3, the first two pass, the
// third fails, and later ones pass because counted has moved beyond 3. A paused call returns
// before the increment.
bool NextAllocationFails() {
  if (failAt == 0 || paused) return false;
  if (++counted != failAt) return false;
  reached = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (NextAllocationFails()) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhaustion; asking for one byte avoids that.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateNoThrow(std::size_t size) noexcept {
  if (NextAllocationFails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

// posix_memalign needs a power of two that is a multiple of sizeof(void*); another alignment
// returns an error and surfaces as bad_alloc too.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (NextAllocationFails()) throw std::bad_alloc();
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) != 0) {
    throw std::bad_alloc();
  }
  return p;
}

// Going through AllocateAligned counts the request once; injected and real exhaustion both become
// null.
void* AllocateAlignedNoThrow(std::size_t size, std::align_val_t alignment) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void ArmAllocationFailure(long k) {
  counted = 0;
  reached = false;
  failAt = k;
}

bool DisarmAllocationFailure() {
  failAt = 0;
  return reached;
}

// Saving the earlier state lets pauses nest: an inner one restores true, so the outer one stays in
// force.
AllocationFailurePause::AllocationFailurePause() : wasPaused_(paused) { paused = true; }
AllocationFailurePause::~AllocationFailurePause() { paused = wasPaused_; }

}  // namespace velkor::testing

using velkor::testing::Allocate;
using velkor::testing::AllocateAligned;
using velkor::testing::AllocateAlignedNoThrow;
using velkor::testing::AllocateNoThrow;

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAlignedNoThrow(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAlignedNoThrow(size, a);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
