// Whether anyone still wants what a fetch was asked for. A caller that has
// given up (a server's client that had its 504) cancels its token; the
// sources then start nothing more for it and end the downloads that nobody
// else waits for. A download that ended so is no fault of the provider's:
// it says nothing of the host, and nothing of it is kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace velkor::host {

class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // From any thread; the first call runs the hooks registered, on its thread.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // While it lives, wake runs once the token is cancelled: on the thread
  // that cancels, or at once on this one if the token is cancelled already.
  // wake runs under the token's lock, so neither the hook's construction nor
  // its end may happen under a lock that wake takes.
  class Hook {
   public:
    Hook(const CancelToken* token, std::function<void()> wake);
    ~Hook();
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

   private:
    friend class CancelToken;
    const CancelToken* token_ = nullptr;  // while registered
    std::function<void()> wake_;
  };

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  mutable std::vector<Hook*> hooks_;
};

// What a source asks of a fetch's tiles, by their place in the batch: from
// the fetching thread, between its downloads and during them, so it must be
// cheap. This one wants every tile until its token (if any) is cancelled.
class FetchInterest {
 public:
  explicit FetchInterest(const CancelToken* token = nullptr) : token_(token) {}
  virtual ~FetchInterest() = default;

  virtual bool Wanted(std::size_t index) const;
  // The token whose cancel ends every want of this interest, for a waiter
  // to be woken by; null where the wants are the tiles' own.
  const CancelToken* token() const { return token_; }

 private:
  const CancelToken* token_;
};

// The reason of a tile that nobody wanted any more.
extern const char kCancelledReason[];

}  // namespace velkor::host
