/*
 * Turns a megabyte limit into byte shares and a thread count. MaxMemoryWithinMachine cuts the
 * limit to physical memory, ShareBudget splits a limit by output width and kind, and StripThreads
 * divides the strips' share by the largest strip.
 */
#include "render/cli/memory_budget.h"

#include <unistd.h>

#include <algorithm>

#include "render/outputs/raster_output.h"

namespace velkor::render {

namespace {

// GDAL's block cache where the tool writes tiles itself: GDAL keeps only
// the file's header and directory.
constexpr std::size_t kSmallGdalCacheBytes = std::size_t{16} << 20;

}  // namespace

std::size_t MachineMemoryMb() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageBytes <= 0) return 0;
  return static_cast<std::size_t>(
      static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageBytes) >> 20);
}

std::size_t MaxMemoryWithinMachine(std::size_t maxMemoryMb, std::FILE* err) {
  const std::size_t machine = MachineMemoryMb();
  if (machine == 0 || maxMemoryMb <= machine) return maxMemoryMb;
  std::fprintf(err,
               "velkor-render: --max-memory %zu MB is more than the machine's %zu MB; using "
               "%zu MB\n",
               maxMemoryMb, machine, machine);
  return machine;
}

MemoryBudget ShareBudget(std::size_t maxMemoryMb, int width, bool takesTiles) {
  MemoryBudget b;
  b.bytes = maxMemoryMb << 20;
  // GDAL's block cache holds a row of whole output blocks, out of the budget.
  const std::size_t cache = RasterOutput::CacheBytesFor(width);
  // The cache is taken off whole only while it is under half the budget; otherwise the budget is
  // halved. With 1024 MB and a 100 MB cache, render is 924 and the store 100; strips get 924 with
  // takesTiles, else 824.
  const std::size_t render = b.bytes > 2 * cache ? b.bytes - cache : b.bytes / 2;
  b.gdalCacheBytes = takesTiles ? kSmallGdalCacheBytes : cache;
  b.storeBytes = b.bytes - render;
  b.stripBytes = takesTiles ? render : render - std::min(b.storeBytes, render / 2);
  return b;
}

int StripThreads(const MemoryBudget& budget, const std::vector<host::Strip>& strips, int threads) {
  // Starts at 1, so that strips of zero bytes cannot cause a division by zero.
  std::size_t largest = 1;
  for (const host::Strip& strip : strips) largest = std::max(largest, strip.bytes);
  // 824 MB with a largest strip of 200 MB gives 4 threads; a strip above the whole share still
  // gets one.
  return static_cast<int>(std::clamp<std::size_t>(budget.stripBytes / largest, 1,
                                                  std::min<std::size_t>(threads, strips.size())));
}

}  // namespace velkor::render
