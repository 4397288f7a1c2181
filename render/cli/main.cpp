// velkor-render: renders a rectangle of one provider layer through the
// VelkorData plug-in, playing the map viewer's part. See HelpText().
#include <curl/curl.h>
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "render/cli/command_line.h"
#include "render/cli/exit_codes.h"
#include "render/cli/render_job.h"

int main(int argc, char** argv) {
  using namespace velkor::render;
  try {
    const ParsedCommandLine parsed =
        ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
      std::fprintf(stderr, "velkor-render: %s\n", parsed.error.c_str());
      return kExitUsage;
    }
    if (parsed.options.help) {
      std::fputs(HelpText().c_str(), stdout);
      return kExitOk;
    }
    // A few heaps for all threads: each heap keeps what was freed in it, and
    // with one per thread (strips, their batches, the deflate helpers) the
    // process held several times --max-memory at small budgets. Freed
    // memory stays for reuse, so that strips do not fault their pages in
    // afresh one by one.
    mallopt(M_ARENA_MAX, 4);
    // Before any thread exists, as libcurl requires.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fprintf(stderr, "velkor-render: cannot initialise libcurl\n");
      return kExitPluginFailed;
    }
    const int code = RunRender(parsed.options, stdout, stderr);
    curl_global_cleanup();
    return code;
  } catch (const std::bad_alloc&) {
    // What was written so far went as the stack unwound.
    std::fprintf(stderr, "velkor-render: out of memory\n");
    return kExitPluginFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkor-render: %s\n", e.what());
    return kExitPluginFailed;
  }
}
