/*
 * Tracks the run of connection failures per host and decides whether a transfer goes, waits or
 * fails at once. Admit is asked before a transfer, and the caller reports the end through Reached,
 * Unreachable or Abandoned, which move the host's state on. Only an open flag and end times are
 * stored; StateOf derives half-open from the clock at each call, so no timer is needed. One mutex
 * guards the hosts and counters, and StateOf and RefusalOf rely on their callers to hold it.
 */
#include "host/sources/host_breaker.h"

#include <cstdio>
#include <stdexcept>

namespace velkor::host {

namespace {

std::string Seconds(HostBreaker::Clock::duration d) {
  char text[32];
  // %g drops trailing zeros: 30 s reads "30" and 1500 ms reads "1.5".
  std::snprintf(text, sizeof text, "%g", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace

HostBreaker::HostBreaker(int threshold, Clock::duration coolDown)
    : threshold_(threshold), coolDown_(coolDown) {
  if (threshold < 1) throw std::invalid_argument("a breaker opens after 1 failure or more");
  if (coolDown <= Clock::duration::zero()) throw std::invalid_argument("a cool-down above 0");
}

HostBreaker::State HostBreaker::StateOf(const Host& host, Clock::time_point now) const {
  if (!host.open) return State::Closed;
  // The end itself no longer counts as open: at now == until the host is half-open.
  return now < host.until ? State::Open : State::HalfOpen;
}

HostBreaker::Clock::time_point HostBreaker::Until(Clock::time_point now) const {
  // A render's breaker never ends its cool-down; a time point past the
  // clock's range would wrap.
  if (coolDown_ >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + coolDown_;
}

std::string HostBreaker::RefusalOf(const std::string& name, const Host& host) const {
  return "not fetched: " + name + " is unreachable (" + std::to_string(host.failuresInARow) +
         " connections in a row failed or timed out)";
}

HostBreaker::Admission HostBreaker::Admit(const std::string& name, std::string& why,
                                          Clock::time_point now) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Creates the entry on first use, so a host shows in Snapshot before any of its transfers has
  // ended.
  Host& host = hosts_[name];
  switch (StateOf(host, now)) {
    case State::Closed:
      return Admission::Go;
    case State::Open:
      ++refused_;
      why = RefusalOf(name, host);
      return Admission::Refused;
    case State::HalfOpen:
      if (now < host.trialUntil) return Admission::Wait;
      // Reserves the trial for this caller. With a cool-down of 30 s, a trial admitted at 100 s
      // makes the others wait until 130 s; if nothing is reported by then, the next caller becomes
      // the trial.
      host.trialUntil = Until(now);
      return Admission::Go;
  }
  return Admission::Go;
}

bool HostBreaker::Refuses(const std::string& name, std::string& why, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A lookup that adds no entry, unlike Admit's. A half-open host gives false, which leaves the
  // trial to Admit.
  const auto it = hosts_.find(name);
  if (it == hosts_.end() || StateOf(it->second, now) != State::Open) return false;
  ++refused_;
  why = RefusalOf(name, it->second);
  return true;
}

std::optional<std::string> HostBreaker::Reached(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  Host& host = hosts_[name];
  host.failuresInARow = 0;
  // The run is reset for a closed breaker too, but only closing an open one is counted and told.
  if (!host.open) return std::nullopt;
  host.open = false;
  host.trialUntil = Clock::time_point::min();
  ++closed_;
  return name + " answers again; its tiles are fetched again";
}

std::optional<std::string> HostBreaker::Unreachable(const std::string& name,
                                                    const std::string& cause,
                                                    Clock::time_point now) {
  std::lock_guard<std::mutex> hold(mutex_);
  Host& host = hosts_[name];
  ++host.failuresInARow;
  host.lastCause = cause;
  const Clock::time_point until = Until(now);
  if (host.open) {
    // A failed trial, or a transfer that started before the breaker opened:
    // still unreachable, which the line already said.
    host.until = until;
    // Frees the trial's slot, so that once the new cool-down ends the next Admit starts a trial
    // without waiting for the old one.
    host.trialUntil = Clock::time_point::min();
    return std::nullopt;
  }
  // With a threshold of 3, the first two failures end here and the third opens the breaker.
  if (host.failuresInARow < threshold_) return std::nullopt;
  host.open = true;
  host.until = until;
  ++opened_;
  std::string line = name + ": " + std::to_string(host.failuresInARow) +
                     " connections in a row failed or timed out (the last: " + cause + "); its ";
  line += coolDown_ == kForever
              ? "remaining tiles fail at once"
              : "tiles fail at once for " + Seconds(coolDown_) + " s, then one is tried again";
  return line;
}

void HostBreaker::Abandoned(const std::string& name, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto it = hosts_.find(name);
  // Only a half-open host has a trial to give up; in the other states the call changes nothing.
  if (it == hosts_.end() || StateOf(it->second, now) != State::HalfOpen) return;
  it->second.trialUntil = Clock::time_point::min();
}

bool HostBreaker::Open(Clock::time_point now) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [name, host] : hosts_) {
    if (StateOf(host, now) == State::Open) return true;
  }
  return false;
}

HostBreaker::Stats HostBreaker::Snapshot(Clock::time_point now) const {
  std::lock_guard<std::mutex> hold(mutex_);
  Stats stats;
  stats.opened = opened_;
  stats.closed = closed_;
  stats.refused = refused_;
  for (const auto& [name, host] : hosts_) {
    const State state = StateOf(host, now);
    stats.hostsOpen += state == State::Open;
    // Copies name and cause, so the caller can read the result after the lock is released; the
    // map's order sorts the hosts by name.
    stats.hosts.push_back(HostStats{name, state, host.failuresInARow, host.lastCause});
  }
  return stats;
}

}  // namespace velkor::host
