// A velkor-render run in EPSG:3857: each row of the image one plug-in
// request at the row's centre latitude (host/session/web_mercator.h), the
// rows on the tool's threads side by side, the image written whole.
#pragma once

#include <cstddef>
#include <cstdio>

#include "host/session/request_outcome.h"
#include "render/cli/command_line.h"
#include "render/outputs/output_format.h"

namespace velkor::host {
class RectangleRenderer;
}

namespace velkor::render {

// The exit status. budgetBytes bounds the image, which is held whole.
int RunWebMercator(const Options& options, const OutputFormat& format,
                   const host::RectangleRenderer& renderer, const host::Surveyor& survey,
                   int threads, std::size_t budgetBytes, std::FILE* out, std::FILE* err);

}  // namespace velkor::render
