// A circuit breaker per tile host, shared by every download of a process.
// After a run of connection failures or time-outs to one host (nothing else
// between them: any answer of the server, even an error, ends the run), the
// host's breaker opens and its transfers fail at once instead of waiting for
// their own time-outs. A render keeps it open for the rest of its run; a
// server gives it a cool-down, after which one trial transfer goes while the
// others to that host wait for its end: if it reaches the host the breaker
// closes and they go, else it opens again and they fail.
//
// The host is whatever the caller names it by; the HTTP source names the
// address it connects to ("HOST:PORT"), so that the tile hosts that one
// --connect-to sends to one address share one breaker.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velkor::host {

class HostBreaker {
 public:
  using Clock = std::chrono::steady_clock;
  // A cool-down that never ends: open for the breaker's whole life.
  static constexpr Clock::duration kForever = Clock::duration::max();

  enum class State {
    Closed,    // transfers go
    Open,      // transfers fail at once until the cool-down ends
    HalfOpen,  // the cool-down ended: one transfer is the trial
  };

  enum class Admission {
    Go,       // start the transfer (when half-open, as the trial)
    Wait,     // a trial is under way: ask again in a moment
    Refused,  // open: fail the transfer now
  };

  struct HostStats {
    std::string host;
    State state = State::Closed;
    int failuresInARow = 0;
    std::string lastCause;  // of the latest connection failure or time-out
  };

  struct Stats {
    std::size_t hostsOpen = 0;     // Open, cool-down running
    std::uint64_t opened = 0;      // times a host's breaker opened (again)
    std::uint64_t closed = 0;      // times one closed after a trial reached its host
    std::uint64_t refused = 0;     // transfers failed at once
    std::vector<HostStats> hosts;  // every host seen, by name
  };

  // threshold: failures in a row that open a host's breaker, 1 or more.
  HostBreaker(int threshold, Clock::duration coolDown);
  HostBreaker(const HostBreaker&) = delete;
  HostBreaker& operator=(const HostBreaker&) = delete;

  int Threshold() const { return threshold_; }
  Clock::duration CoolDown() const { return coolDown_; }

  // Before a transfer to host. Refused comes with why ("not fetched: ...").
  // A trial that a further cool-down passes without word of (one that was
  // cut or abandoned) is over, and the next transfer is the trial.
  Admission Admit(const std::string& host, std::string& why, Clock::time_point now = Clock::now());

  // Refuses, as Admit does, what Admit would refuse now, but never takes
  // the trial: for transfers that wait for their turn or a retry, which
  // need not wait to fail.
  bool Refuses(const std::string& host, std::string& why, Clock::time_point now = Clock::now());

  // A transfer reached host: any answer of the server closes its breaker.
  // Returns the line to tell when this closed an open breaker.
  std::optional<std::string> Reached(const std::string& host);

  // A transfer to host failed to connect or timed out, cause as libcurl
  // says it. Returns the line to tell when this opened the breaker.
  std::optional<std::string> Unreachable(const std::string& host, const std::string& cause,
                                         Clock::time_point now = Clock::now());

  // A transfer to host ended because nobody wanted its tile any more: no
  // failure and no answer, so the run of failures stays as it was. While
  // the host is half-open such a transfer was its trial (the others wait),
  // and the next transfer is the trial.
  void Abandoned(const std::string& host, Clock::time_point now = Clock::now());

  // Some host's breaker is open and its cool-down running: what a server's
  // /health reports as "provider unreachable". A breaker whose cool-down
  // has ended counts as closed here, so that traffic comes back and its
  // trial can be made.
  bool Open(Clock::time_point now = Clock::now()) const;

  Stats Snapshot(Clock::time_point now = Clock::now()) const;

 private:
  struct Host {
    int failuresInARow = 0;
    bool open = false;
    Clock::time_point until;       // open: when the cool-down ends
    Clock::time_point trialUntil;  // half-open: the trial under way till then
    std::string lastCause;
  };

  State StateOf(const Host& host, Clock::time_point now) const;
  Clock::time_point Until(Clock::time_point now) const;
  std::string RefusalOf(const std::string& name, const Host& host) const;

  const int threshold_;
  const Clock::duration coolDown_;
  mutable std::mutex mutex_;
  std::map<std::string, Host> hosts_;
  std::uint64_t opened_ = 0, closed_ = 0, refused_ = 0;
};

}  // namespace velkor::host
