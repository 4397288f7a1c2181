#include "serve/map/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velkor::serve {
namespace {

void WaitUntilWaiting(const WorkerPool& pool, std::size_t count) {
  while (pool.Waiting() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds the one worker of a pool until released.
class Blocker {
 public:
  explicit Blocker(WorkerPool& pool) {
    thread_ = std::thread([this, &pool] {
      pool.Run([this] {
        std::unique_lock<std::mutex> hold(mutex_);
        running_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return released_; });
      });
    });
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return running_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false, released_ = false;
  std::thread thread_;
};

// Jobs that found the worker busy run in the order they came.
TEST(WorkerPool, JobsRunInOrderOfArrival) {
  constexpr int kQueued = 8;
  WorkerPool pool(1);
  Blocker busy(pool);
  std::vector<int> order;  // written only by the one worker
  std::vector<std::thread> queued;
  for (int i = 0; i < kQueued; ++i) {
    queued.emplace_back([&, i] { pool.Run([&] { order.push_back(i); }); });
    // The next one arrives only once this one waits.
    WaitUntilWaiting(pool, static_cast<std::size_t>(i) + 1);
  }
  busy.Release();
  for (std::thread& t : queued) t.join();
  std::vector<int> arrival(kQueued);
  for (int i = 0; i < kQueued; ++i) arrival[i] = i;
  EXPECT_EQ(order, arrival);
  EXPECT_EQ(pool.Waiting(), 0u);
}

// Many callers through few workers: every job runs once, on a worker and
// never on its caller, and no more run at once than there are workers.
TEST(WorkerPool, ManyCallersThroughFewWorkers) {
  constexpr int kWorkers = 3, kCallers = 24, kRounds = 50;
  WorkerPool pool(kWorkers);
  std::atomic<int> running{0}, overruns{0}, runs{0}, onCaller{0};
  std::mutex idsMutex;
  std::set<std::thread::id> workerIds;
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        const std::thread::id caller = std::this_thread::get_id();
        pool.Run([&] {
          if (++running > kWorkers) ++overruns;
          if (std::this_thread::get_id() == caller) ++onCaller;
          {
            std::lock_guard<std::mutex> hold(idsMutex);
            workerIds.insert(std::this_thread::get_id());
          }
          ++runs;
          std::this_thread::yield();
          --running;
        });
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(overruns, 0);
  EXPECT_EQ(onCaller, 0);
  EXPECT_EQ(runs, kCallers * kRounds);
  EXPECT_LE(workerIds.size(), static_cast<std::size_t>(kWorkers));
  EXPECT_EQ(pool.Waiting(), 0u);
}

// What a job throws reaches its caller, and the worker goes on to the next.
TEST(WorkerPool, AJobsExceptionReachesItsCaller) {
  WorkerPool pool(1);
  EXPECT_THROW(pool.Run([] { throw std::runtime_error("no map"); }), std::runtime_error);
  bool ran = false;
  pool.Run([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// A group of jobs: all run once, side by side on the idle workers, and the
// caller returns only after the last even when one threw.
TEST(WorkerPool, RunEachRunsEveryJobSideBySide) {
  constexpr int kWorkers = 4;
  constexpr std::size_t kJobs = 4;
  WorkerPool pool(kWorkers);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t arrived = 0;
  std::vector<int> runs(kJobs, 0);
  // Each job waits for all the others to have started: one worker taking the
  // jobs one after the other would never get past the first.
  pool.RunEach(kJobs, [&](std::size_t i) {
    std::unique_lock<std::mutex> hold(mutex);
    ++runs[i];
    ++arrived;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return arrived == kJobs; }));
  });
  EXPECT_EQ(runs, std::vector<int>(kJobs, 1));

  std::atomic<int> done{0};
  EXPECT_THROW(pool.RunEach(16,
                            [&](std::size_t i) {
                              if (i == 0) throw std::runtime_error("no row");
                              std::this_thread::sleep_for(std::chrono::milliseconds(2));
                              ++done;
                            }),
               std::runtime_error);
  EXPECT_EQ(done, 15);
  EXPECT_EQ(pool.Waiting(), 0u);
}

}  // namespace
}  // namespace velkor::serve
