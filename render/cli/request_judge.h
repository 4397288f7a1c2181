// The plug-in's answer to one request of a render, judged as the tool
// reports it: an exit status and one line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "host/session/geo_rect.h"
#include "host/session/request_outcome.h"
#include "render/cli/command_line.h"
#include "render/cli/no_tiles_report.h"

namespace velkor::render {

// The one layer id the tool registers; any id would do.
constexpr std::int32_t kLayerId = 1;

// One request of the render: the whole image, one of its strips, or one
// row of a Web Mercator image.
struct Part {
  host::GeoRect rect;
  int width = 0, rows = 0;
};

// What the report of a request without tiles is told about it.
NoTilesRequest NoTilesAsked(const Options& options, const Part& part, int zoom,
                            std::optional<std::size_t> tiles);

// The exit status, with "velkor-render: ..." on err for any but kExitOk.
// rgbBytes: the size of the plug-in's image as it came back.
int Judge(const Options& options, const Part& part, int zoom, const host::Surveyor& survey,
          host::BatchOutcome& outcome, std::size_t rgbBytes, std::FILE* err);

// "velkor-render: message" on err; returns code.
int Fail(std::FILE* err, int code, const std::string& message);

}  // namespace velkor::render
