// velkor-serve: the provider's layers as an OGC WMS, through the VelkorData
// plug-in. See ServeHelpText().
#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "serve/cli/map_buffers.h"
#include "serve/cli/serve_options.h"
#include "serve/cli/server_run.h"

// Turns each way to end into an exit status: a bad command line, the server's own result, or
// kServeFailed for an exception that reaches this point.
int main(int argc, char** argv) {
  using namespace velkor::serve;
  KeepMapBuffers();
  try {
    const ParsedServeCommandLine parsed =
        ParseServeCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
      std::fprintf(stderr, "velkor-serve: %s\n", parsed.error.c_str());
      return kServeUsage;
    }
    // Help is answered before libcurl is set up; --version goes on to RunServer with the other
    // options.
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
    // Belongs after RunServer: no libcurl call may follow it.
    curl_global_cleanup();
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkor-serve: %s\n", e.what());
    return kServeFailed;
  }
}
