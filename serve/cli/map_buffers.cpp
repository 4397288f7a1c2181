#include "serve/cli/map_buffers.h"

#include <malloc.h>

namespace velkor::serve {

namespace {

// Every map allocates buffers of about a megabyte (the plug-in's image and
// its copy, the encoder's), which glibc by default takes from the top of a
// thread's heap and hands back to the system when freed, so that a later
// map faults the pages in again: at 16 and 64 clients some 30 to 40 page
// faults a map, with a madvise that interrupts the cores running the other
// workers. Fixed thresholds keep such buffers in the heaps, reused from map
// to map; a buffer past kMmapThreshold (maps of some 1500 pixels square and
// more) is still mapped for itself and unmapped when freed, and a heap
// returns what it holds beyond kTrimThreshold at its top.
//
// Every heap keeps that much, so their number is bounded too: glibc gives
// each thread that meets a busy heap a new one, up to eight a core, and the
// HTTP threads and the workers together would hold one each, several times
// the maps' budget in freed buffers. A few heaps serve the workers without
// measurable contention.
constexpr int kMmapThreshold = 8 << 20;
constexpr int kTrimThreshold = 16 << 20;
constexpr int kHeaps = 8;

}  // namespace

void KeepMapBuffers() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_ARENA_MAX, kHeaps);
}

}  // namespace velkor::serve
