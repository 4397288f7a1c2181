// One run of the tool: from checked options to the written files.
#pragma once

#include <cstdio>

#include "render/cli/command_line.h"

namespace velkor::render {

// Returns the exit status (exit_codes.h). Errors go to err as one line
// "velkor-render: ...", progress to err unless --quiet, the report (chosen
// zoom, files written) to out, or with --list-urls the URLs to out and the
// report to err.
int RunRender(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace velkor::render
