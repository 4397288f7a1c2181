#pragma once

namespace velkor {

// Runs body and turns anything it throws into onFailure. Every entry point
// the host can call goes through here: an exception unwinding into the
// viewer's C frames would take the viewer down.
template <typename Result, typename Body>
Result GuardBoundary(Result onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// The same for entry points without a result.
template <typename Body>
void GuardBoundary(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace velkor
