// One line on stderr that keeps the user company during a batch: tiles done
// of the total, bytes received, seconds elapsed. Only for a person at a
// terminal: switched off it prints nothing at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace velkor::render {

class ProgressLine {
 public:
  // enabled: draw at all (the tool passes "not --quiet and stderr is a
  // terminal"). out: where to draw.
  explicit ProgressLine(bool enabled, std::FILE* out = stderr);

  void Start(std::size_t totalTiles);
  void TileDone(std::size_t bytes);
  // Draws the final state and ends the line.
  void Finish();

 private:
  void Draw(bool force);

  const bool enabled_;
  std::FILE* const out_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool drawn_ = false;
};

}  // namespace velkor::render
