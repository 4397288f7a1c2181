// velkor-serve: the provider's layers as an OGC WMS, through the VelkorData
// plug-in. See ServeHelpText().
#include <curl/curl.h>
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "serve/cli/serve_options.h"
#include "serve/cli/server_run.h"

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

void KeepMapBuffers() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_ARENA_MAX, kHeaps);
}

}  // namespace

int main(int argc, char** argv) {
  KeepMapBuffers();
  using namespace velkor::serve;
  try {
    const ParsedServeCommandLine parsed =
        ParseServeCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
      std::fprintf(stderr, "velkor-serve: %s\n", parsed.error.c_str());
      return kServeUsage;
    }
    if (parsed.options.help) {
      std::fputs(ServeHelpText().c_str(), stdout);
      return kServeOk;
    }
    // Before any thread exists, as libcurl requires.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fprintf(stderr, "velkor-serve: cannot initialise libcurl\n");
      return kServeFailed;
    }
    const int code = RunServer(parsed.options, stdout, stderr);
    curl_global_cleanup();
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkor-serve: %s\n", e.what());
    return kServeFailed;
  }
}
