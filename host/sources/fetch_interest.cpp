/*
 * Cancels waits: a token wakes its registered hooks once, and its mutex orders registering, waking
 * and removal.
 */
#include "host/sources/fetch_interest.h"

#include <algorithm>

namespace velkor::host {

const char kCancelledReason[] = "cancelled: nobody waits for it any more";

void CancelToken::Cancel() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Later calls stop here, so no hook is woken twice.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  for (Hook* hook : hooks_) hook->wake_();
}

CancelToken::Hook::Hook(const CancelToken* token, std::function<void()> wake)
    : wake_(std::move(wake)) {
  if (token == nullptr) return;
  std::unique_lock<std::mutex> hold(token->mutex_);
  if (token->Cancelled()) {
    // token_ stays null on this path, so the destructor has nothing to remove.
    hold.unlock();
    wake_();
    return;
  }
  token->hooks_.push_back(this);
  token_ = token;
}

CancelToken::Hook::~Hook() {
  if (token_ == nullptr) return;
  // Waits for a running Cancel() to finish with this hook.
  std::lock_guard<std::mutex> hold(token_->mutex_);
  auto& hooks = token_->hooks_;
  hooks.erase(std::remove(hooks.begin(), hooks.end(), this), hooks.end());
}

bool FetchInterest::Wanted(std::size_t) const { return token_ == nullptr || !token_->Cancelled(); }

}  // namespace velkor::host
