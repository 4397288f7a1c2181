#pragma once

namespace velkor::testing {

// This test executable replaces the global operator new and new[] (all their
// forms). Armed with k, the k-th allocation on the arming thread from then on
// fails as exhausted memory does: the throwing forms throw std::bad_alloc,
// the nothrow forms return null. Allocations made while paused neither count
// nor fail: the host's own work inside a callback is not the plug-in's.
void ArmAllocationFailure(long k);
// Disarms; true if the k-th allocation was reached (and so failed).
bool DisarmAllocationFailure();

// Pauses the countdown on this thread for its lifetime.
class AllocationFailurePause {
 public:
  AllocationFailurePause();
  ~AllocationFailurePause();
  AllocationFailurePause(const AllocationFailurePause&) = delete;
  AllocationFailurePause& operator=(const AllocationFailurePause&) = delete;

 private:
  bool wasPaused_;
};

}  // namespace velkor::testing
