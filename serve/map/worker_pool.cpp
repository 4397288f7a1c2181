#include "serve/map/worker_pool.h"

#include <algorithm>
#include <exception>

namespace velkor::serve {

WorkerPool::WorkerPool(int workers) {
  const int count = std::max(1, workers);
  threads_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Run(const std::function<void()>& job) {
  // Shared with the worker, which may still be setting the promise when
  // this thread, woken by it, returns.
  auto mine = std::make_shared<Job>();
  mine->work = &job;
  std::future<void> done = mine->done.get_future();
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    waiting_.push_back(mine);
    wake = idle_ > 0;
  }
  // A busy worker takes the job when it finishes its own; waking one then
  // would only cost the system a thread to place.
  if (wake) queued_.notify_one();
  done.get();
}

void WorkerPool::RunEach(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  std::vector<std::function<void()>> works;
  works.reserve(count);
  for (std::size_t i = 0; i < count; ++i) works.emplace_back([&job, i] { job(i); });
  std::vector<std::shared_ptr<Job>> mine(count);
  std::vector<std::future<void>> done(count);
  for (std::size_t i = 0; i < count; ++i) {
    mine[i] = std::make_shared<Job>();
    mine[i]->work = &works[i];
    done[i] = mine[i]->done.get_future();
  }
  std::size_t wake = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::shared_ptr<Job>& j : mine) waiting_.push_back(j);
    wake = std::min(count, static_cast<std::size_t>(idle_));
  }
  for (std::size_t i = 0; i < wake; ++i) queued_.notify_one();
  // Every job reads this frame: all must be over before any failure leaves.
  std::exception_ptr failure;
  for (std::future<void>& d : done) {
    try {
      d.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

std::size_t WorkerPool::Waiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return waiting_.size();
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    if (waiting_.empty()) {
      if (stopping_) return;
      ++idle_;
      queued_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
      --idle_;
      continue;
    }
    const std::shared_ptr<Job> job = std::move(waiting_.front());
    waiting_.pop_front();
    hold.unlock();
    try {
      (*job->work)();
      job->done.set_value();
    } catch (...) {
      job->done.set_exception(std::current_exception());
    }
    hold.lock();
  }
}

}  // namespace velkor::serve
