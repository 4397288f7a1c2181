/*
 * Replaces the global plain and nothrow operator new and delete, so that while an AllocationProbe
 * lives, the largest single request on its thread is recorded; requests of 100, 4000 and 50 bytes
 * give 4000.
 */
#include "allocation_probe.h"

#include <cstdlib>
#include <new>

namespace velkor::testing {
namespace {

// One flag per thread, not a count: probes must not nest, since the inner one resets the maximum
// and its end stops the recording.
thread_local bool probing = false;
thread_local std::size_t largest = 0;

void* Allocate(std::size_t size) noexcept {
  // Noted before malloc runs, so a request that fails counts too.
  if (probing && size > largest) largest = size;
  // malloc(0) may return null, which the callers would take for failure.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

AllocationProbe::AllocationProbe() {
  probing = true;
  largest = 0;
}

AllocationProbe::~AllocationProbe() { probing = false; }

std::size_t AllocationProbe::LargestBytes() const { return largest; }

}  // namespace velkor::testing

void* operator new(std::size_t size) {
  void* p = velkor::testing::Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return velkor::testing::Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return velkor::testing::Allocate(size);
}

// free matches the malloc in Allocate, from which the replaced forms of new get their memory.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
