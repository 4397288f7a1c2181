// The workers that drive the plug-in: N threads that run the renders,
// taken in order of arrival, while the HTTP threads that asked wait for
// theirs. The HTTP front has more threads than this, so that idle
// keep-alive connections and slow clients never hold a worker.
//
// Under load a worker goes from one render straight to the next on the core
// it runs on, and only the HTTP thread whose map is done is woken, to send
// it. When each HTTP thread made its own map once it got a turn, every turn
// woke a thread that the system had to find a core for while all were busy,
// so cores stood idle under full load and the tail grew
// (docs/performance.md).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velkor::serve {

class WorkerPool {
 public:
  explicit WorkerPool(int workers);
  // Stops the workers once nothing is queued.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs job on a worker after those queued before it; returns once it has
  // run, with what it threw thrown here.
  void Run(const std::function<void()>& job);

  // Runs job(0) .. job(count - 1), queued together after the jobs before
  // them, so that idle workers take them side by side; returns once all
  // have run, with the first one's exception thrown here. Never from a
  // worker: it would wait for a turn that it holds.
  void RunEach(std::size_t count, const std::function<void(std::size_t)>& job);

  // Jobs waiting for a worker now.
  std::size_t Waiting() const;

 private:
  struct Job {
    const std::function<void()>* work;
    std::promise<void> done;
  };

  void Work();

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<Job>> waiting_;  // in order of arrival
  int idle_ = 0;                              // workers waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velkor::serve
