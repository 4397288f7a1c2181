#include "serve/map/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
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

namespace velkor::serve {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A job that holds its worker until its gate opens; the gate outlives the
// job, which may run on after its caller left.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  void Open() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      open = true;
    }
    changed.notify_all();
  }
  std::function<void()> Job() {
    return [this] {
      std::unique_lock<std::mutex> hold(mutex);
      ++running;
      changed.notify_all();
      changed.wait(hold, [this] { return open; });
    };
  }
  void WaitRunning(int count) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return running >= count; });
  }
};

JobTimes Within(Clock::duration queue, Clock::duration deadline) {
  JobTimes t;
  const auto now = Clock::now();
  t.queueUntil = now + queue;
  t.doneBy = now + deadline;
  return t;
}

void WaitForQueued(const WorkerPool& pool, std::size_t count) {
  while (pool.Waiting() < count) std::this_thread::sleep_for(1ms);
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// What a caller gets back for each way its job can end, and that no caller
// waits past its own limit.
TEST(WorkerPoolLimits, EachCallerReturnsByItsOwnLimit) {
  struct Case {
    const char* name;
    Clock::duration queue, deadline;
    JobOutcome expected;
  };
  const Case cases[] = {
      {"queue time runs out first", 150ms, 5s, JobOutcome::QueueTimeout},
      {"deadline comes before it starts", 5s, 150ms, JobOutcome::Deadline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool(1);
    Gate gate;
    std::thread busy([&] { pool.Run(gate.Job()); });
    gate.WaitRunning(1);
    bool ran = false;
    const auto start = Clock::now();
    EXPECT_EQ(pool.Run([&] { ran = true; }, 0, Within(c.queue, c.deadline)), c.expected);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(pool.Waiting(), 0u);  // it left the queue
    gate.Open();
    busy.join();
    EXPECT_FALSE(ran);
  }
  // Started, then past the deadline: the caller leaves, the job runs on
  // and keeps its place in the budget until it ends.
  PoolLimits limits{1, 100 * kMiB};
  WorkerPool pool(limits);
  auto gate = std::make_shared<Gate>();
  const auto start = Clock::now();
  EXPECT_EQ(pool.Run([gate] { gate->Job()(); }, 60 * kMiB, Within(5s, 150ms)),
            JobOutcome::Deadline);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(pool.Stats().running, 1u);
  EXPECT_EQ(pool.Stats().watched, 0u);
  EXPECT_EQ(pool.Stats().bytesRunning, 60 * kMiB);
  EXPECT_EQ(pool.Stats().deadlines, 1u);
  gate->Open();
  while (pool.Stats().running > 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.Stats().bytesRunning, 0u);
}

// A job held past its caller's deadline (a provider that never answers)
// no longer holds a worker: another takes its place, up to as many again
// as there are workers, and the pool is back to its size once it ends.
TEST(WorkerPoolLimits, AJobPastItsDeadlineGivesUpItsWorker) {
  WorkerPool pool(1);
  auto first = std::make_shared<Gate>(), second = std::make_shared<Gate>();
  EXPECT_EQ(pool.Run([first] { first->Job()(); }, 0, Within(5s, 100ms)), JobOutcome::Deadline);
  const auto start = Clock::now();
  EXPECT_EQ(pool.Run([] {}, 0, Within(2s, 2s)), JobOutcome::Done);
  EXPECT_LT(Clock::now() - start, 1s);
  // A second such job takes the stand-in; then there is none to spare.
  EXPECT_EQ(pool.Run([second] { second->Job()(); }, 0, Within(5s, 100ms)), JobOutcome::Deadline);
  EXPECT_EQ(pool.Run([] {}, 0, Within(100ms, 5s)), JobOutcome::QueueTimeout);
  first->Open();
  second->Open();
  EXPECT_EQ(pool.WaitForIdle(5s), 0u);
  std::atomic<int> ran{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { pool.Run([&] { ++ran; }); });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(ran, 8);
}

// A caller leaves at its deadline, or at once when its client goes, and
// tells its started jobs once, so that they give up what they wait for: a
// lone job as its caller leaves, rows while their caller still waits for
// them (they write into its frame). A job that never started is not told,
// and never runs.
TEST(WorkerPoolLimits, ACallerThatLeavesTellsTheStartedJobsOnce) {
  enum class Leaves { AtTheDeadline, WhenTheClientGoes, ClientGoneBefore };
  struct Case {
    const char* name;
    bool rows;
    bool starts;  // else it waits behind jobs that hold both workers
    Leaves leaves;
  };
  const Case cases[] = {
      {"a job started, its deadline", false, true, Leaves::AtTheDeadline},
      {"rows started, their deadline", true, true, Leaves::AtTheDeadline},
      {"a job that never started, its deadline", false, false, Leaves::AtTheDeadline},
      {"a job started, its client gone", false, true, Leaves::WhenTheClientGoes},
      {"rows started, their client gone", true, true, Leaves::WhenTheClientGoes},
      {"a job queued, its client gone", false, false, Leaves::WhenTheClientGoes},
      {"rows queued, their client gone", true, false, Leaves::WhenTheClientGoes},
      {"the client gone before the caller asked", false, true, Leaves::ClientGoneBefore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool(2);
    auto blocker = std::make_shared<Gate>();
    std::vector<std::thread> busy;
    if (!c.starts) {
      for (int i = 0; i < 2; ++i) busy.emplace_back([&] { pool.Run(blocker->Job()); });
      blocker->WaitRunning(2);
    }
    auto gate = std::make_shared<Gate>();
    std::atomic<int> told{0};
    host::CancelToken gone;
    if (c.leaves == Leaves::ClientGoneBefore) gone.Cancel();
    // A client that goes leaves long before any deadline.
    JobTimes times = c.leaves == Leaves::AtTheDeadline ? Within(5s, 150ms) : JobTimes{};
    times.callerGone = &gone;
    times.onDeadline = [gate, &told] {
      ++told;
      gate->Open();
    };
    std::atomic<int> ran{0};
    const auto job = [gate, &ran] {
      ++ran;
      gate->Job()();
    };
    auto call = std::async(std::launch::async, [&] {
      return c.rows ? pool.RunEach(
                          2, [&job](std::size_t) { job(); }, 0, times)
                    : pool.Run(job, 0, times);
    });
    if (c.leaves == Leaves::WhenTheClientGoes) {
      if (c.starts) {
        gate->WaitRunning(c.rows ? 2 : 1);
      } else {
        WaitUntilWaiting(pool, c.rows ? 2 : 1);
      }
      gone.Cancel();
    }
    const bool byDeadline = c.leaves == Leaves::AtTheDeadline;
    const bool started = c.starts && c.leaves != Leaves::ClientGoneBefore;
    EXPECT_EQ(call.get(), byDeadline ? JobOutcome::Deadline : JobOutcome::CallerGone);
    EXPECT_EQ(told, started ? 1 : 0);
    EXPECT_EQ(pool.Waiting(), 0u);
    blocker->Open();
    for (std::thread& t : busy) t.join();
    // Told, the jobs ended: nothing runs on for nobody.
    EXPECT_EQ(pool.WaitForIdle(5s), 0u);
    EXPECT_EQ(ran, started ? (c.rows ? 2 : 1) : 0);
    EXPECT_EQ(pool.Stats().deadlines, byDeadline ? 1u : 0u);
    EXPECT_EQ(pool.Stats().callersGone, byDeadline ? 0u : 1u);
  }
}

TEST(WorkerPoolLimits, AFullQueueRefusesAtOnce) {
  PoolLimits limits;
  limits.maxQueued = 2;
  WorkerPool pool(limits);
  Gate gate;
  std::thread busy([&] { pool.Run(gate.Job()); });
  gate.WaitRunning(1);
  std::vector<std::thread> queued;
  for (int i = 0; i < 2; ++i) queued.emplace_back([&] { pool.Run([] {}); });
  WaitForQueued(pool, 2);
  EXPECT_EQ(pool.Run([] {}), JobOutcome::QueueFull);
  EXPECT_EQ(pool.Stats().queueFull, 1u);
  gate.Open();
  busy.join();
  for (std::thread& t : queued) t.join();
}

// The budget bounds the jobs running together; a small job passes a large
// one that does not fit yet, and large ones never pass each other.
TEST(WorkerPoolLimits, TheBudgetAdmitsWhatFitsAndSmallJobsPassLargeOnes) {
  PoolLimits limits{4, 160 * kMiB};
  WorkerPool pool(limits);
  Gate first;
  std::thread a([&] { pool.Run(first.Job(), 100 * kMiB); });
  first.WaitRunning(1);
  // Two large ones that do not fit beside the first, in order.
  std::mutex orderMutex;
  std::vector<int> order;
  const auto note = [&](int id) {
    return [&, id] {
      std::lock_guard<std::mutex> hold(orderMutex);
      order.push_back(id);
    };
  };
  std::thread b([&] { pool.Run(note(1), 100 * kMiB); });
  WaitForQueued(pool, 1);
  std::thread c([&] { pool.Run(note(2), 70 * kMiB); });
  WaitForQueued(pool, 2);
  // A small one (under 1/16 of the budget) starts at once.
  bool small = false;
  const auto start = Clock::now();
  EXPECT_EQ(pool.Run([&] { small = true; }, 5 * kMiB, Within(2s, 2s)), JobOutcome::Done);
  EXPECT_TRUE(small);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(pool.Stats().smallPassed, 1u);
  EXPECT_EQ(pool.Stats().queued, 2u);  // the large ones still wait
  EXPECT_EQ(pool.Stats().bytesRunning, 100 * kMiB);
  first.Open();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // A job dearer than the whole budget runs alone.
  EXPECT_EQ(pool.Run([] {}, 500 * kMiB), JobOutcome::Done);
}

// Large jobs that would fill the budget to the byte leave a small one no
// room: they keep 1/8 of it free, and the small one starts at once.
TEST(WorkerPoolLimits, LargeJobsLeaveRoomForSmallOnes) {
  PoolLimits limits{4, 160 * kMiB};
  WorkerPool pool(limits);
  Gate gate;
  std::vector<std::thread> large;
  for (int i = 0; i < 2; ++i) large.emplace_back([&] { pool.Run(gate.Job(), 80 * kMiB); });
  gate.WaitRunning(1);
  WaitForQueued(pool, 1);
  EXPECT_EQ(pool.Stats().bytesRunning, 80 * kMiB);
  const auto start = Clock::now();
  EXPECT_EQ(pool.Run([] {}, 5 * kMiB, Within(2s, 2s)), JobOutcome::Done);
  EXPECT_LT(Clock::now() - start, 1s);
  gate.Open();
  for (std::thread& t : large) t.join();
}

// The budget holds under many callers of mixed sizes.
TEST(WorkerPoolLimits, ManyCallersNeverExceedTheBudget) {
  constexpr std::size_t kBudget = 100;
  PoolLimits limits{6, kBudget};
  WorkerPool pool(limits);
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> most{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 12; ++t) {
    callers.emplace_back([&, t] {
      for (int r = 0; r < 40; ++r) {
        const std::size_t cost = (t % 3 == 0) ? 60 : (t % 3 == 1 ? 30 : 5);
        pool.Run(
            [&, cost] {
              const std::size_t now = held += cost;
              std::size_t seen = most;
              while (now > seen && !most.compare_exchange_weak(seen, now)) {
              }
              std::this_thread::sleep_for(100us);
              held -= cost;
            },
            cost);
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_LE(most.load(), kBudget);
  EXPECT_EQ(pool.Stats().bytesRunning, 0u);
}

// A stop refuses what waits and what comes later; what runs finishes.
TEST(WorkerPoolLimits, StopRefusesTheQueueAndLetsTheRunningFinish) {
  WorkerPool pool(1);
  Gate gate;
  JobOutcome running = JobOutcome::Stopping;
  std::thread busy([&] { running = pool.Run(gate.Job()); });
  gate.WaitRunning(1);
  JobOutcome queued = JobOutcome::Done;
  std::thread waiting([&] { queued = pool.Run([] {}); });
  WaitForQueued(pool, 1);
  pool.Stop();
  waiting.join();
  EXPECT_EQ(queued, JobOutcome::Stopping);
  EXPECT_EQ(pool.Run([] {}), JobOutcome::Stopping);
  EXPECT_EQ(pool.WaitForWatched(50ms), 1u);  // still running, its caller waits
  gate.Open();
  EXPECT_EQ(pool.WaitForWatched(5s), 0u);
  busy.join();
  EXPECT_EQ(running, JobOutcome::Done);
}

}  // namespace
}  // namespace velkor::serve
