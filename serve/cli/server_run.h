// One run of velkor-serve: from checked options to a stopped server.
#pragma once

#include <cstdio>

#include "serve/cli/serve_options.h"

namespace velkor::serve {

// Serves until SIGINT or SIGTERM; returns the exit status (ServeExit).
// The start line, errors and the access log go to log.
int RunServer(const ServeOptions& options, std::FILE* out, std::FILE* log);

}  // namespace velkor::serve
