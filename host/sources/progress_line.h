// Keeps the user company during a batch: tiles done of the total, bytes
// received, seconds elapsed. On a terminal one line redrawn in place; in a
// log (Style::Plain) a line of its own at every tenth of the batch.
// Switched off it prints nothing at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "host/sources/fetch_progress.h"

namespace velkor::host {

class ProgressLine : public FetchProgress {
 public:
  enum class Style { Terminal, Plain };

  // enabled: draw at all. out: where to draw.
  explicit ProgressLine(bool enabled, std::FILE* out = stderr, Style style = Style::Terminal);

  void Start(std::size_t totalTiles) override;
  void TileDone(std::size_t bytes) override;
  // Draws the final state and ends the line.
  void Finish() override;

 private:
  void Draw(bool force);
  void DrawPlain();

  const bool enabled_;
  std::FILE* const out_;
  const Style style_;
  std::size_t tenthsShown_ = 0;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool drawn_ = false;
};

}  // namespace velkor::host
