// At most N renders at once: the workers that drive the plug-in. The HTTP
// front has more threads than this, so that idle keep-alive connections and
// slow clients never hold a worker; a request waits here for its turn.
// Turns are taken in order of arrival, so that under load every request
// waits about as long as the others instead of some waiting for ever. A
// finished render hands its slot to the one request next in line and wakes
// that one alone: with 64 clients on 16 workers, waking every waiter at each
// turn cost a few dozen context switches per map and delayed the next in
// line behind the others' checks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace velkor::serve {

class WorkerSlots {
 public:
  explicit WorkerSlots(int slots) : free_(slots) {}

  class Held {
   public:
    explicit Held(WorkerSlots& slots) : slots_(slots) {
      std::unique_lock<std::mutex> hold(slots_.mutex_);
      if (slots_.free_ > 0 && slots_.waiting_.empty()) {
        --slots_.free_;
        return;
      }
      Waiter me;
      slots_.waiting_.push_back(&me);
      me.turn.wait(hold, [&] { return me.granted; });
    }
    ~Held() {
      std::lock_guard<std::mutex> hold(slots_.mutex_);
      if (slots_.waiting_.empty()) {
        ++slots_.free_;
        return;
      }
      Waiter* next = slots_.waiting_.front();
      slots_.waiting_.pop_front();
      next->granted = true;
      // Under the lock: the waiter, on its own stack, cannot leave before it.
      next->turn.notify_one();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    WorkerSlots& slots_;
  };

  // Requests waiting for a worker now.
  std::size_t Waiting() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return waiting_.size();
  }

 private:
  struct Waiter {
    std::condition_variable turn;
    bool granted = false;  // the slot is this waiter's
  };

  mutable std::mutex mutex_;
  int free_;                     // slots nobody holds or has been handed
  std::deque<Waiter*> waiting_;  // in order of arrival
};

}  // namespace velkor::serve
