// --list-urls: every URL the render would fetch, downloading nothing.
#pragma once

#include <cstdio>
#include <vector>

#include "host/session/request_outcome.h"
#include "host/session/strip_plan.h"
#include "render/cli/command_line.h"

namespace velkor::render {

// Each URL once, in the plug-in's order, strip after strip; the exit status.
int ListUrls(const Options& options, int zoom, const std::vector<host::Strip>& strips,
             const host::Surveyor& survey, std::FILE* out, std::FILE* err);

}  // namespace velkor::render
