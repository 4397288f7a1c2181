// Renders the strips of a plan on several threads at once, within the memory
// budget, and hands each finished strip to the caller in row order, on the
// calling thread, so that the output is written from one thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "host/session/rectangle_render.h"
#include "host/session/strip_plan.h"

namespace velkor::host {

class FetchProgress;

// Takes strip `index` and its image; returns 0 to go on, anything else to
// stop (the strips still running finish, and the call returns that value).
using StripConsumer = std::function<int(std::size_t index, RectangleImage& image)>;

struct StripRun {
  RectangleRequest base;  // layer, zoom, width, alpha, tile cap: shared by every strip
  int threads = 1;
  std::size_t budgetBytes = 0;
  // The batch progress of a lone strip; strips side by side draw none.
  FetchProgress* progress = nullptr;
  // Runs on the strip's own thread once it has rendered, before the strip is
  // handed on: per-pixel work that the one consuming thread would otherwise
  // do for every strip in turn. Returns the bytes the strip still holds
  // until it is consumed (its pixels deflated, say), which take the place of
  // its estimate in the budget, so that strips done ahead of their turn
  // leave room for more. May be empty.
  std::function<std::size_t(std::size_t index, RectangleImage& image)> prepare;
};

// A strip is started only while the bytes of the strips started and not yet
// consumed (estimated while they run, what they hold once prepared), its own
// included, fit the budget (a lone strip always starts), and strips start in
// row order: the one the caller waits for is always running or done.
int RunStrips(const RectangleRenderer& renderer, const StripRun& run,
              const std::vector<Strip>& strips, const StripConsumer& consume);

}  // namespace velkor::host
