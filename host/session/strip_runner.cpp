/*
 * Worker threads claim strips in row order, render them outside the lock and leave each image in
 * the slot of its index. The calling thread empties the slots in the same order, consumes each
 * image and then gives its bytes back to the budget, which may let a waiting worker start. One
 * mutex guards all of this shared state.
 */
#include "host/session/strip_runner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "host/sources/fetch_progress.h"

namespace velkor::host {

namespace {

// Workers waiting for budget and the caller waiting for a slot share one condition variable, hence
// notify_all at each change.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;      // the next strip to start
  std::size_t inFlight = 0;  // bytes of strips started and not yet consumed
  bool stop = false;
  std::vector<std::optional<RectangleImage>> done;
  std::vector<std::size_t> held;  // a done strip's share of inFlight
};

void Work(const RectangleRenderer& renderer, const StripRun& run, const std::vector<Strip>& strips,
          Shared& shared) {
  // Strips side by side would each restart the line; only a lone one shows.
  FetchProgress* progress = strips.size() == 1 ? run.progress : nullptr;
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock<std::mutex> hold(shared.mutex);
      // The end test comes before strips[next] is indexed. With a budget of 1000 and 600 in
      // flight, a strip of 500 waits until at most 500 remain; inFlight == 0 lets one larger than
      // the whole budget run alone instead of waiting forever.
      shared.changed.wait(hold, [&] {
        return shared.stop || shared.next == strips.size() || shared.inFlight == 0 ||
               shared.inFlight + strips[shared.next].bytes <= run.budgetBytes;
      });
      if (shared.stop || shared.next == strips.size()) return;
      index = shared.next++;
      shared.inFlight += strips[index].bytes;
    }
    RectangleRequest request = run.base;
    request.centres = strips[index].centres;
    request.height = strips[index].rows;
    RectangleImage image;
    std::size_t held = strips[index].bytes;
    try {
      image = renderer.Render(request, progress);
      // The cap at the estimate keeps the subtraction below from wrapping. With an estimate of 500
      // and 120 returned, 380 is released now and 120 once consumed.
      if (run.prepare) held = std::min(held, run.prepare(index, image));
    } catch (...) {
      // An exception leaving a thread would end the process; as a failed image it still fills the
      // slot the caller waits for.
      image = RectangleImage{};
      image.result = HostFailure("the strip failed", std::current_exception());
    }
    std::lock_guard<std::mutex> hold(shared.mutex);
    shared.done[index] = std::move(image);
    shared.inFlight -= strips[index].bytes - held;
    shared.held[index] = held;
    shared.changed.notify_all();
  }
}

}  // namespace

int RunStrips(const RectangleRenderer& renderer, const StripRun& run,
              const std::vector<Strip>& strips, const StripConsumer& consume) {
  Shared shared;
  shared.done.resize(strips.size());
  shared.held.resize(strips.size());
  const std::size_t threads =
      std::min<std::size_t>(strips.size(), static_cast<std::size_t>(std::max(run.threads, 1)));
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back(Work, std::cref(renderer), std::cref(run), std::cref(strips),
                         std::ref(shared));
  }

  int code = 0;
  std::exception_ptr failure;
  for (std::size_t i = 0; i < strips.size() && code == 0; ++i) {
    std::optional<RectangleImage> image;
    {
      std::unique_lock<std::mutex> hold(shared.mutex);
      shared.changed.wait(hold, [&] { return shared.done[i].has_value(); });
      image = std::move(shared.done[i]);
      shared.done[i].reset();
    }
    try {
      code = consume(i, *image);
    } catch (...) {
      // Held back until the workers are joined, since destroying a joinable thread terminates the
      // process.
      failure = std::current_exception();
      code = -1;
    }
    // Frees the pixels before their bytes are offered to another strip.
    image.reset();
    std::lock_guard<std::mutex> hold(shared.mutex);
    shared.inFlight -= shared.held[i];
    shared.stop = code != 0;
    shared.changed.notify_all();
  }
  // The workers hold references to shared, so they must end before it goes out of scope.
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
  return code;
}

}  // namespace velkor::host
