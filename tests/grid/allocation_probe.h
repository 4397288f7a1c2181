#pragma once

#include <cstddef>

namespace velkor::testing {

// This test executable replaces the global operator new and new[] (the
// plain and nothrow forms). While a probe lives, it records on its own thread
// the largest single allocation: enough to tell a refused request from one
// that built a long list first and threw it away.
class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  std::size_t LargestBytes() const;
};

}  // namespace velkor::testing
