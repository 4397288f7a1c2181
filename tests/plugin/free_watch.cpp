/*
 * Replaces the global operator new and delete so that a test can ask which form of delete released
 * a block. Each replaced delete passes its block to Record before std::free, and FreedAs later
 * searches that log. The log belongs to the thread, not to the FreeWatch, so constructing a second
 * watch on the same thread wipes what the first one recorded.
 */
#include "free_watch.h"

#include <cstdlib>
#include <new>

namespace velkor::testing {

namespace {

// Plain storage: recording must not allocate, it runs inside operator delete.
constexpr std::size_t kMaxFrees = 1024;
struct Freed {
  const void* block;
  FreeWatch::Form form;
};
thread_local bool armed = false;
thread_local Freed freed[kMaxFrees];
thread_local std::size_t freedCount = 0;
thread_local bool overflowed = false;

void Record(const void* block, FreeWatch::Form form) {
  if (!armed || block == nullptr) return;
  // From the 1025th block on, frees are dropped, so a None from FreedAs proves nothing unless
  // Complete is true.
  if (freedCount == kMaxFrees) {
    overflowed = true;
    return;
  }
  freed[freedCount++] = Freed{block, form};
}

void* Allocate(std::size_t size) {
  // malloc(0) may return null, which would pass for exhausted memory, while operator new owes a
  // non-null block even for size 0.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

FreeWatch::FreeWatch() {
  freedCount = 0;
  overflowed = false;
  armed = true;
}

FreeWatch::~FreeWatch() { armed = false; }

void FreeWatch::Disarm() { armed = false; }

FreeWatch::Form FreeWatch::FreedAs(const void* block) const {
  // Searched from the newest entry back: malloc may hand out a freed address again, so one address
  // can be logged twice, and its latest free is the one that counts.
  for (std::size_t i = freedCount; i-- > 0;) {
    if (freed[i].block == block) return freed[i].form;
  }
  return Form::None;
}

bool FreeWatch::Complete() const { return !overflowed; }

}  // namespace velkor::testing

using velkor::testing::Allocate;
using velkor::testing::FreeWatch;
using velkor::testing::Record;

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }

void operator delete(void* block) noexcept {
  Record(block, FreeWatch::Form::Scalar);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  Record(block, FreeWatch::Form::Scalar);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  Record(block, FreeWatch::Form::Array);
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  Record(block, FreeWatch::Form::Array);
  std::free(block);
}
