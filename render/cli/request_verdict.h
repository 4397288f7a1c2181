// What velkor-render says of one request's result: the exit status and the
// one line, in the tool's words (the remedy for missing tiles, the reasons a
// request got none).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/session/geo_rect.h"
#include "host/session/request_outcome.h"
#include "host/session/request_result.h"
#include "render/cli/command_line.h"

namespace velkor::render {

// The one layer id the tool registers; any id would do.
constexpr std::int32_t kLayerId = 1;

// One request of the render: the whole image, or one of its strips.
struct Part {
  host::GeoRect rect;
  int width = 0, rows = 0;
};

struct Verdict {
  int exitCode = 0;  // exit_codes.h
  std::string message;
};

// A request of `part` at `zoom` that the plug-in named no tiles for, or
// (tilesNamed) too many.
Verdict NoTilesVerdict(const Options& options, const Part& part, int zoom,
                       const host::Surveyor& survey, std::optional<std::size_t> tilesNamed);

// Any result but Ok and NoImagery's strips of several (which go in empty).
Verdict VerdictOf(const Options& options, const Part& part, int zoom, const host::Surveyor& survey,
                  const host::RequestResult& result);

// "velkor-render: message" on err, the tool's one line for a failure;
// returns code.
int Fail(std::FILE* err, int code, const std::string& message);

}  // namespace velkor::render
