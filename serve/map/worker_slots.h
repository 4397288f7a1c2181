// At most N renders at once: the workers that drive the plug-in. The HTTP
// front has more threads than this, so that idle keep-alive connections and
// slow clients never hold a worker; a request waits here for its turn.
// Turns are taken in order of arrival, so that under load every request
// waits about as long as the others instead of some waiting for ever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velkor::serve {

class WorkerSlots {
 public:
  explicit WorkerSlots(int slots) : slots_(static_cast<std::uint64_t>(slots)) {}

  class Held {
   public:
    explicit Held(WorkerSlots& slots) : slots_(slots) {
      std::unique_lock<std::mutex> hold(slots_.mutex_);
      const std::uint64_t ticket = slots_.nextTicket_++;
      slots_.changed_.wait(hold, [&] { return ticket < slots_.finished_ + slots_.slots_; });
    }
    ~Held() {
      {
        std::lock_guard<std::mutex> hold(slots_.mutex_);
        ++slots_.finished_;
      }
      slots_.changed_.notify_all();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    WorkerSlots& slots_;
  };

 private:
  const std::uint64_t slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t nextTicket_ = 0;  // given to the next request that arrives
  std::uint64_t finished_ = 0;    // renders done; tickets below finished_ + slots_ may run
};

}  // namespace velkor::serve
