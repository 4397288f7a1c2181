// velkor-render's HTTP tile source: the options of its command line, a
// breaker per host that stays open for the rest of the run, and the
// source's notices as the tool's lines on stderr.
#pragma once

#include <cstdio>
#include <memory>

#include "host/sources/tile_source.h"
#include "render/cli/command_line.h"

namespace velkor::render {

// terminal: err is one, where a progress line may be half drawn.
std::unique_ptr<host::TileSource> MakeHttpSource(const Options& options, std::FILE* err,
                                                 bool terminal);

}  // namespace velkor::render
