#include "serve/map/worker_pool.h"

#include <algorithm>

namespace velkor::serve {

namespace {

// Of the budget: the largest small job, and the part that large jobs leave
// to the small ones.
constexpr std::size_t kSmallShare = 16;
constexpr std::size_t kSmallRoomShare = 8;

// A wait without a time limit where there is none: time_point::max() would
// overflow on its way to the system's clock.
std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& hold,
                         std::chrono::steady_clock::time_point until) {
  if (until == std::chrono::steady_clock::time_point::max()) {
    cv.wait(hold);
    return std::cv_status::no_timeout;
  }
  return cv.wait_until(hold, until);
}

// What a job that did not start by its time came to: the queue's time-out,
// unless the caller's deadline came first.
JobOutcome StartMissed(const JobTimes& times) {
  return times.queueUntil <= times.doneBy ? JobOutcome::QueueTimeout : JobOutcome::Deadline;
}

bool CallerGone(const JobTimes& times) {
  return times.callerGone != nullptr && times.callerGone->Cancelled();
}

}  // namespace

WorkerPool::WorkerPool(const PoolLimits& limits)
    : limits_(limits), workers_(static_cast<std::size_t>(std::max(1, limits.workers))) {
  live_ = workers_;
  threads_.reserve(workers_);
  for (std::size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
}

void WorkerPool::AddWorkerForAbandoned() {
  if (closing_ || live_ - abandoned_ >= workers_ || live_ >= 2 * workers_) return;
  // The threads that left since the last one came are joined first: a
  // thread's stack stays until it is.
  for (const std::thread::id id : exited_) {
    const auto it = std::find_if(threads_.begin(), threads_.end(),
                                 [id](const std::thread& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    it->join();
    threads_.erase(it);
  }
  exited_.clear();
  ++live_;
  threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  Stop();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::IsSmall(std::size_t cost) const {
  return limits_.memoryBytes > 0 && cost <= limits_.memoryBytes / kSmallShare;
}

std::size_t WorkerPool::LargeRoom() const {
  return limits_.memoryBytes - limits_.memoryBytes / kSmallRoomShare;
}

bool WorkerPool::Fits(std::size_t cost, bool small) const {
  if (limits_.memoryBytes == 0 || running_ == 0) return true;
  // Large jobs that filled the whole budget would leave a small one no
  // room until the last of them is done.
  return bytesRunning_ + cost <= (small ? limits_.memoryBytes : LargeRoom());
}

std::shared_ptr<WorkerPool::Job> WorkerPool::NewJob(std::function<void()> work,
                                                    std::size_t cost) const {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  job->cost = cost;
  job->small = IsSmall(cost);
  return job;
}

std::optional<JobOutcome> WorkerPool::Refusal() {
  if (stopping_) {
    ++counts_.refusedStopping;
    return JobOutcome::Stopping;
  }
  if (waiting_.size() >= limits_.maxQueued) {
    ++counts_.queueFull;
    return JobOutcome::QueueFull;
  }
  return std::nullopt;
}

JobOutcome WorkerPool::Run(std::function<void()> job, std::size_t cost, const JobTimes& times) {
  // Shared with the worker, which may run it on after this caller left.
  const std::shared_ptr<Job> mine = NewJob(std::move(job), cost);
  // Outside the lock, which it takes when the client goes.
  const host::CancelToken::Hook onGone(times.callerGone, [this, mine] {
    std::lock_guard<std::mutex> hold(mutex_);
    mine->changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(mutex_);
  if (const auto refused = Refusal()) return *refused;
  waiting_.push_back(mine);
  // A busy worker takes the job when it finishes its own; waking one then
  // would only cost the system a thread to place.
  if (idle_ > 0) queued_.notify_one();

  const auto leave = [&](JobOutcome outcome) {
    const bool started = mine->state == State::Running;
    if (mine->state == State::Queued) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), mine));
      mine->state = State::Left;
      // A job that left the head may let the ones behind it start.
      if (idle_ > 0) queued_.notify_all();
    } else if (mine->state == State::Running) {
      mine->watched = false;
      --watched_;
      ++abandoned_;
      // It no longer holds a large map's worker: nobody waits for it.
      if (!mine->small) --runningLarge_;
      watchedChanged_.notify_all();
      AddWorkerForAbandoned();
    }
    if (outcome == JobOutcome::QueueTimeout) ++counts_.queueTimeouts;
    if (outcome == JobOutcome::Deadline) ++counts_.deadlines;
    if (outcome == JobOutcome::CallerGone) ++counts_.callersGone;
    hold.unlock();
    if (started && times.onDeadline) times.onDeadline();
    return outcome;
  };

  const auto startBy = std::min(times.queueUntil, times.doneBy);
  while (mine->state == State::Queued) {
    if (CallerGone(times)) return leave(JobOutcome::CallerGone);
    if (WaitUntil(mine->changed, hold, startBy) == std::cv_status::timeout &&
        mine->state == State::Queued) {
      return leave(StartMissed(times));
    }
  }
  if (mine->state == State::Refused) {
    ++counts_.refusedStopping;
    return JobOutcome::Stopping;
  }
  while (mine->state == State::Running) {
    if (CallerGone(times)) return leave(JobOutcome::CallerGone);
    if (WaitUntil(mine->changed, hold, times.doneBy) == std::cv_status::timeout &&
        mine->state == State::Running) {
      return leave(JobOutcome::Deadline);
    }
  }
  hold.unlock();
  if (mine->thrown) std::rethrow_exception(mine->thrown);
  return JobOutcome::Done;
}

void WorkerPool::Stop() {
  std::deque<std::shared_ptr<Job>> refused;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    refused.swap(waiting_);
    for (const auto& job : refused) {
      job->state = State::Refused;
      job->changed.notify_all();
    }
  }
}

std::size_t WorkerPool::WaitForWatched(std::chrono::steady_clock::duration limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  watchedChanged_.wait_for(hold, limit, [this] { return watched_ == 0; });
  return watched_;
}

std::size_t WorkerPool::WaitForIdle(std::chrono::steady_clock::duration limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  watchedChanged_.wait_for(hold, limit, [this] { return running_ == 0; });
  return running_;
}

JobOutcome WorkerPool::RunEach(std::size_t count, const std::function<void(std::size_t)>& job,
                               std::size_t costEach, const JobTimes& times) {
  if (count == 0) return JobOutcome::Done;
  std::vector<std::shared_ptr<Job>> mine(count);
  for (std::size_t i = 0; i < count; ++i) mine[i] = NewJob([&job, i] { job(i); }, costEach);
  // Outside the lock, which it takes when the client goes.
  const host::CancelToken::Hook onGone(times.callerGone, [this, &mine] {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::shared_ptr<Job>& j : mine) j->changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(mutex_);
  if (const auto refused = Refusal()) return *refused;
  for (const std::shared_ptr<Job>& j : mine) waiting_.push_back(j);
  const std::size_t wake = std::min(count, static_cast<std::size_t>(idle_));
  for (std::size_t i = 0; i < wake; ++i) queued_.notify_one();

  JobOutcome outcome = JobOutcome::Done;
  // The first reason is the map's, counted once.
  const auto giveUp = [&](JobOutcome why) {
    if (outcome != JobOutcome::Done) return;
    outcome = why;
    if (why == JobOutcome::QueueTimeout) ++counts_.queueTimeouts;
    if (why == JobOutcome::Deadline) ++counts_.deadlines;
    if (why == JobOutcome::CallerGone) ++counts_.callersGone;
  };
  // The rest never start; those started are waited for below.
  const auto leaveQueue = [&](JobOutcome why) {
    giveUp(why);
    for (const std::shared_ptr<Job>& k : mine) {
      if (k->state != State::Queued) continue;
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), k));
      k->state = State::Left;
    }
    if (idle_ > 0) queued_.notify_all();
  };
  bool toldDeadline = false;
  const auto startBy = std::min(times.queueUntil, times.doneBy);
  for (const std::shared_ptr<Job>& j : mine) {
    while (j->state == State::Queued) {
      if (CallerGone(times)) {
        leaveQueue(JobOutcome::CallerGone);
      } else if (WaitUntil(j->changed, hold, startBy) == std::cv_status::timeout &&
                 j->state == State::Queued) {
        leaveQueue(StartMissed(times));
      }
    }
    if (j->state == State::Refused && outcome == JobOutcome::Done) {
      ++counts_.refusedStopping;
      outcome = JobOutcome::Stopping;
    }
    // Every job reads the caller's frame: a started one ends before it goes.
    // Past the deadline, or once the client went, it is told to give up what
    // it waits for, once.
    while (j->state == State::Running) {
      if (toldDeadline) {
        j->changed.wait(hold);
        continue;
      }
      JobOutcome why = JobOutcome::CallerGone;
      if (!CallerGone(times)) {
        if (WaitUntil(j->changed, hold, times.doneBy) == std::cv_status::no_timeout ||
            j->state != State::Running) {
          continue;
        }
        why = JobOutcome::Deadline;
      }
      toldDeadline = true;
      giveUp(why);
      if (times.onDeadline) {
        hold.unlock();
        times.onDeadline();
        hold.lock();
      }
    }
  }
  hold.unlock();
  if (outcome == JobOutcome::Done) {
    for (const std::shared_ptr<Job>& j : mine) {
      if (j->thrown) std::rethrow_exception(j->thrown);
    }
  }
  return outcome;
}

std::size_t WorkerPool::Waiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return waiting_.size();
}

PoolStats WorkerPool::Stats() const {
  std::lock_guard<std::mutex> hold(mutex_);
  PoolStats stats = counts_;
  stats.queued = waiting_.size();
  stats.running = running_;
  stats.watched = watched_;
  stats.bytesRunning = bytesRunning_;
  return stats;
}

std::shared_ptr<WorkerPool::Job> WorkerPool::TakeNext() {
  const std::size_t budget = limits_.memoryBytes;
  // Not threads_.size(): the first workers run while the others start.
  const std::size_t largeWorkers = workers_ > 1 && budget > 0 ? workers_ - 1 : workers_;
  bool largeWaits = false;  // a large job ahead did not start
  std::size_t head = 0;     // its cost
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    Job& job = **it;
    bool take = false;
    bool passing = false;
    if (!job.small) {
      if (largeWaits) continue;  // no large job passes another
      if (runningLarge_ < largeWorkers && Fits(job.cost, false)) {
        take = true;
      } else {
        largeWaits = true;
        head = job.cost;
      }
    } else if (!largeWaits) {
      take = Fits(job.cost, true);
    } else if (Fits(job.cost, true) && smallPassingBytes_ + job.cost + head <= LargeRoom()) {
      // What the small jobs that passed hold still leaves the head its room
      // once the large jobs before it are done, so that it is never starved.
      take = passing = true;
    }
    if (!take) continue;
    std::shared_ptr<Job> next = std::move(*it);
    waiting_.erase(it);
    next->state = State::Running;
    ++running_;
    ++watched_;
    if (!next->small) ++runningLarge_;
    bytesRunning_ += next->cost;
    if (passing) {
      next->passing = true;
      smallPassingBytes_ += next->cost;
      ++counts_.smallPassed;
    }
    ++counts_.started;
    return next;
  }
  return nullptr;
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    std::shared_ptr<Job> job = TakeNext();
    if (!job) {
      if (closing_ && waiting_.empty()) return;
      ++idle_;
      queued_.wait(hold);
      --idle_;
      continue;
    }
    job->changed.notify_all();  // the caller now waits for its deadline only
    hold.unlock();
    try {
      job->work();
    } catch (...) {
      job->thrown = std::current_exception();
    }
    job->work = nullptr;  // what the job held goes before the budget frees it
    hold.lock();
    --running_;
    if (!job->small && job->watched) --runningLarge_;
    bytesRunning_ -= job->cost;
    if (job->passing) smallPassingBytes_ -= job->cost;
    if (job->watched) --watched_;
    watchedChanged_.notify_all();
    job->state = State::Finished;
    job->changed.notify_all();
    // The room it leaves may let more than one job start.
    if (!waiting_.empty() && idle_ > 0) queued_.notify_all();
    if (!job->watched) {
      --abandoned_;
      // A worker came for this one while it was held: one of them goes.
      if (live_ - abandoned_ > workers_) {
        --live_;
        exited_.push_back(std::this_thread::get_id());
        return;
      }
    }
  }
}

}  // namespace velkor::serve
