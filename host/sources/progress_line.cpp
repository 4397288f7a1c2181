/*
 * Counts finished tiles and bytes under one mutex, so several threads may report, and prints them
 * in one of two styles. Start resets the counts and must come before the first tile of a batch;
 * Finish closes a terminal line that is still open.
 */
#include "host/sources/progress_line.h"

namespace velkor::host {

namespace {

// Fast enough to look alive, slow enough not to flood a remote terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::FILE* out, Style style)
    : enabled_(enabled), out_(out), style_(style) {}

void ProgressLine::Start(std::size_t totalTiles) {
  std::lock_guard<std::mutex> hold(mutex_);
  total_ = totalTiles;
  done_ = 0;
  bytes_ = 0;
  start_ = std::chrono::steady_clock::now();
  drawn_ = false;
  tenthsShown_ = 0;
  if (style_ == Style::Terminal) Draw(true);
}

void ProgressLine::TileDone(std::size_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++done_;
  bytes_ += bytes;
  if (style_ == Style::Plain) {
    DrawPlain();
  } else {
    Draw(false);
  }
}

void ProgressLine::Finish() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Plain lines already end themselves, and clearing drawn_ below keeps a second call from
  // printing another newline.
  if (!enabled_ || !drawn_ || style_ == Style::Plain) return;
  Draw(true);
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
}

// The caller holds mutex_, here and in Draw; locking it again would deadlock.
void ProgressLine::DrawPlain() {
  if (!enabled_ || total_ == 0) return;
  // Rounds down: 7 of 25 tiles give 2, printed as 20 %. In a small batch one tile can skip tenths:
  // 1 of 4 gives 2, 2 of 4 gives 5.
  const std::size_t tenths = done_ * 10 / total_;
  if (tenths <= tenthsShown_) return;
  tenthsShown_ = tenths;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(out_, "tiles %zu/%zu (%zu %%)  %.1f MB  %.1f s\n", done_, total_, tenths * 10,
               static_cast<double>(bytes_) / 1e6, seconds);
  std::fflush(out_);
}

void ProgressLine::Draw(bool force) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // A skipped redraw loses nothing, since the counts are kept and Finish forces the last one.
  if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // \r and clear-to-end: a shorter line leaves no tail of the longer one.
  std::fprintf(out_, "\rtiles %zu/%zu  %.1f MB  %.1f s\x1b[K", done_, total_,
               static_cast<double>(bytes_) / 1e6, seconds);
  std::fflush(out_);
}

}  // namespace velkor::host
