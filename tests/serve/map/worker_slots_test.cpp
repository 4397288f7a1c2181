#include "serve/map/worker_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace velkor::serve {
namespace {

void WaitUntilWaiting(const WorkerSlots& slots, std::size_t count) {
  while (slots.Waiting() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Requests that found the worker busy get it in the order they came.
TEST(WorkerSlots, TurnsGoInOrderOfArrival) {
  constexpr int kQueued = 8;
  WorkerSlots slots(1);
  auto busy = std::make_unique<WorkerSlots::Held>(slots);
  std::vector<int> order;  // written only by the one who holds the slot
  std::vector<std::thread> queued;
  for (int i = 0; i < kQueued; ++i) {
    queued.emplace_back([&, i] {
      const WorkerSlots::Held turn(slots);
      order.push_back(i);
    });
    // The next one arrives only once this one waits.
    WaitUntilWaiting(slots, static_cast<std::size_t>(i) + 1);
  }
  busy.reset();
  for (std::thread& t : queued) t.join();
  std::vector<int> arrival(kQueued);
  for (int i = 0; i < kQueued; ++i) arrival[i] = i;
  EXPECT_EQ(order, arrival);
  EXPECT_EQ(slots.Waiting(), 0u);
}

// Many threads through few slots: every one gets its turn, none past the count.
TEST(WorkerSlots, ManyThreadsThroughFewSlots) {
  constexpr int kSlots = 3, kThreads = 24, kRounds = 50;
  WorkerSlots slots(kSlots);
  std::atomic<int> running{0}, overruns{0}, turns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        const WorkerSlots::Held turn(slots);
        if (++running > kSlots) ++overruns;
        ++turns;
        std::this_thread::yield();
        --running;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overruns, 0);
  EXPECT_EQ(turns, kThreads * kRounds);
  EXPECT_EQ(slots.Waiting(), 0u);
}

}  // namespace
}  // namespace velkor::serve
