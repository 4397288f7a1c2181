// How --max-memory is shared out: GDAL's block cache, the strips in flight,
// the tile store; and how many strips may run at once within it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "host/session/strip_plan.h"

namespace velkor::render {

struct MemoryBudget {
  std::size_t bytes = 0;           // all of it
  std::size_t gdalCacheBytes = 0;  // GDAL's block cache
  std::size_t stripBytes = 0;      // the strips in flight
  std::size_t storeBytes = 0;      // decoded tiles kept for strips side by side
};

// The machine's memory, in MB (0 if unknown).
std::size_t MachineMemoryMb();

// --max-memory within the machine's memory: a larger one is clamped to it,
// with one line on err saying so.
std::size_t MaxMemoryWithinMachine(std::size_t maxMemoryMb, std::FILE* err);

// The tile store has the room of a row of output blocks: an output of
// deflated tiles (takesTiles, OutputFormat::TakesTiles) leaves GDAL nothing
// to cache and gives the store the block cache's room; one whose blocks
// GDAL caches takes it from the strips' budget.
MemoryBudget ShareBudget(std::size_t maxMemoryMb, int width, bool takesTiles);

// No more strip threads than strips the budget lets render at once: each
// thread's heap keeps what its strips freed, so threads beyond those would
// only hold memory that the budget does not see.
int StripThreads(const MemoryBudget& budget, const std::vector<host::Strip>& strips, int threads);

}  // namespace velkor::render
