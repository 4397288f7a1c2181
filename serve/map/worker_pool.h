// The workers that drive the plug-in: N threads that run the renders while
// the callers (the HTTP side) wait for theirs, each until its own deadline.
// The HTTP front has more threads than this, so that idle keep-alive
// connections and slow clients never hold a worker.
//
// Under load a worker goes from one render straight to the next on the core
// it runs on, and only the caller whose job is done is woken, to send it.
// When each HTTP thread made its own map once it got a turn, every turn
// woke a thread that the system had to find a core for while all were busy,
// so cores stood idle under full load and the tail grew
// (docs/performance.md).
//
// Admission. Every job has a cost, the bytes its render holds at most. With
// a memory budget, a job starts only while the costs of the jobs running
// and its own fit the budget (a job that starts when nothing runs always
// fits); the others wait in a bounded queue. Jobs start in order of
// arrival, except that a small job (at most 1/16 of the budget) may pass
// a larger one that does not fit yet. So that a burst of large jobs never
// leaves a small one without room, the large ones fit in 7/8 of the budget
// and, with two workers or more, leave one worker free. The large job at
// the head still gets its room: no other large job passes it, and the
// small ones that do may hold together only what leaves it room within
// those 7/8 once the large ones before it are done (a head that needs
// more is passed by nothing).
//
// A caller waits until its job has run, or until its queue time is up (the
// job leaves the queue unstarted), or until its deadline or the moment it
// is told that nobody wants the answer any more (its client went): then the caller
// says so to its started job (JobTimes::onDeadline, which cancels what the
// job waits for) and returns, while the job runs on to its end on the
// worker, holding its place in the budget. Jobs therefore own what they
// use. Such a job (one whose provider does not answer, say, until its
// downloads are cancelled) no longer counts as a worker: another thread
// comes to take its place, up to as many again as the pool has workers,
// and goes once the job it stood in for has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/sources/fetch_interest.h"

namespace velkor::serve {

struct PoolLimits {
  int workers = 1;
  std::size_t memoryBytes = 0;  // the budget of the jobs running; 0: none
  std::size_t maxQueued = 1024;
};

enum class JobOutcome {
  Done,          // ran; what it threw is thrown to the caller
  QueueFull,     // refused at once: the queue holds maxQueued jobs
  QueueTimeout,  // waited its queue time without starting; never ran
  Deadline,      // the deadline came first; a started job was told and runs on unwatched
  Stopping,      // the pool stopped taking jobs; never ran
  CallerGone,    // nobody wanted the answer any more; as at a deadline, but at once
};

struct JobTimes {
  using Clock = std::chrono::steady_clock;
  Clock::time_point queueUntil = Clock::time_point::max();  // latest start
  Clock::time_point doneBy = Clock::time_point::max();      // the caller's deadline
  // Called once, on the caller's thread and outside the pool's lock, when
  // the deadline passes with a job of the caller's started: so that the
  // job gives up what it waits for and ends soon. Null: nothing.
  std::function<void()> onDeadline;
  // Cancelled from any thread when nobody wants the answer any more (the
  // client closed its connection): the caller leaves then as at its
  // deadline, onDeadline included. Null: never.
  const host::CancelToken* callerGone = nullptr;
};

struct PoolStats {
  std::size_t queued = 0;
  std::size_t running = 0;
  std::size_t watched = 0;  // running jobs whose caller still waits
  std::size_t bytesRunning = 0;
  std::uint64_t started = 0;
  std::uint64_t smallPassed = 0;  // small jobs started ahead of a larger one
  std::uint64_t queueFull = 0;
  std::uint64_t queueTimeouts = 0;
  std::uint64_t deadlines = 0;
  std::uint64_t callersGone = 0;
  std::uint64_t refusedStopping = 0;
};

class WorkerPool {
 public:
  explicit WorkerPool(int workers) : WorkerPool(PoolLimits{workers}) {}
  explicit WorkerPool(const PoolLimits& limits);
  // Stops taking jobs, lets those running finish, and joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs job on a worker as admission allows; see JobOutcome. cost: bytes
  // the job holds at most, for the budget.
  JobOutcome Run(std::function<void()> job, std::size_t cost = 0, const JobTimes& times = {});

  // From any thread: every queued job and every later one is refused with
  // Stopping; the ones running finish.
  void Stop();

  // Waits until no running job has a waiting caller, or until the time is
  // up; returns how many still have one.
  std::size_t WaitForWatched(std::chrono::steady_clock::duration limit);

  // Waits until no job runs, watched or not, or until the time is up;
  // returns how many still run.
  std::size_t WaitForIdle(std::chrono::steady_clock::duration limit);

  // Runs job(0) .. job(count - 1), each of costEach, queued together after
  // the jobs before them, so that idle workers take them side by side;
  // returns once all have run (with the first one's exception thrown here),
  // or, when the times run out, once those started have (told at the
  // deadline through onDeadline): the rest never run. Never from a worker:
  // it would wait for a turn that it holds.
  JobOutcome RunEach(std::size_t count, const std::function<void(std::size_t)>& job,
                     std::size_t costEach = 0, const JobTimes& times = {});

  // Jobs waiting for a worker now.
  std::size_t Waiting() const;
  PoolStats Stats() const;
  const PoolLimits& limits() const { return limits_; }

 private:
  enum class State { Queued, Running, Finished, Refused, Left };
  struct Job {
    std::function<void()> work;
    std::size_t cost = 0;
    bool small = false;
    bool passing = false;  // started ahead of a larger job
    bool watched = true;   // the caller waits
    State state = State::Queued;
    std::exception_ptr thrown;
    std::condition_variable changed;
  };

  std::shared_ptr<Job> NewJob(std::function<void()> work, std::size_t cost) const;
  // Under the lock: why a caller's jobs may not queue now (counted), if so.
  std::optional<JobOutcome> Refusal();
  bool IsSmall(std::size_t cost) const;
  std::size_t LargeRoom() const;  // 7/8 of the budget
  bool Fits(std::size_t cost, bool small) const;
  // The next job admission allows, taken out of the queue; nullptr if none.
  std::shared_ptr<Job> TakeNext();
  // Under the lock, for a job whose caller left.
  void AddWorkerForAbandoned();
  void Work();

  const PoolLimits limits_;
  const std::size_t workers_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable watchedChanged_;
  std::deque<std::shared_ptr<Job>> waiting_;  // in order of arrival
  int idle_ = 0;                              // workers waiting for a job
  std::size_t running_ = 0, runningLarge_ = 0, watched_ = 0;
  std::size_t live_ = 0;                 // threads in Work
  std::size_t abandoned_ = 0;            // running jobs whose caller left
  std::vector<std::thread::id> exited_;  // threads gone, not joined yet
  std::size_t bytesRunning_ = 0, smallPassingBytes_ = 0;
  bool stopping_ = false, closing_ = false;
  PoolStats counts_;
  std::vector<std::thread> threads_;
};

}  // namespace velkor::serve
