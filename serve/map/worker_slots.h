// At most N renders at once: the workers that drive the plug-in. The HTTP
// front has more threads than this, so that idle keep-alive connections and
// slow clients never hold a worker; a request waits here for its turn.
#pragma once

#include <condition_variable>
#include <mutex>

namespace velkor::serve {

class WorkerSlots {
 public:
  explicit WorkerSlots(int slots) : free_(slots) {}

  class Held {
   public:
    explicit Held(WorkerSlots& slots) : slots_(slots) {
      std::unique_lock<std::mutex> hold(slots_.mutex_);
      slots_.freed_.wait(hold, [&] { return slots_.free_ > 0; });
      --slots_.free_;
    }
    ~Held() {
      {
        std::lock_guard<std::mutex> hold(slots_.mutex_);
        ++slots_.free_;
      }
      slots_.freed_.notify_one();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    WorkerSlots& slots_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

}  // namespace velkor::serve
