// The whole completion as the dispatcher runs it, timed on one screen: the
// provider layer's BuildImage with its placeholder and blank tests around
// the compositor, on whichever vector path is active.
#pragma once

#include <benchmark/benchmark.h>

#include "support/screen_request.h"

namespace velkor::bench {

void TimeCompletions(benchmark::State& state, const ScreenCase& screen);

}  // namespace velkor::bench
