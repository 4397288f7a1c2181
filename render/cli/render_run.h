// The strips of a render as they come, in row order: what each request
// came to in the tool's words, the counts and times of the run, the strips
// handed to the writer, and at the end what the tool says of the whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "host/session/rectangle_render.h"
#include "host/session/request_outcome.h"
#include "host/session/strip_plan.h"
#include "host/sources/fetch_summary.h"
#include "render/cli/command_line.h"
#include "render/outputs/output_format.h"
#include "render/outputs/strip_writer.h"

namespace velkor::render {

class RenderRun {
 public:
  RenderRun(const Options& options, const OutputFormat& format, int zoom,
            const std::vector<host::Strip>& strips, const host::Surveyor& survey,
            StripWriter& writer, std::FILE* err);

  // Strip `index`, on the writing thread: 0 to go on, else the exit status
  // (its line told on err).
  int Take(std::size_t index, host::RectangleImage& image);

  // After the last strip: completes the output and says what was written
  // (on out) and what is missing; the exit status.
  int Finish(std::FILE* out);

 private:
  using Clock = std::chrono::steady_clock;

  static double SecondsSince(Clock::time_point start);

  // An output without a pixel of imagery is no result: status 6, nothing
  // written, unless --allow-empty.
  std::string WhyNoImagery() const;

  int Close(std::FILE* out);

  // The strips' counts as one batch's: tiles at strip edges count in each
  // strip that needs them.
  void Add(const host::FetchSummary& strip);

  // Off a terminal and on one alike: a line at every tenth of the rows.
  void ReportProgress();

  const Options& options_;
  const OutputFormat& format_;
  const int zoom_;
  const std::vector<host::Strip>& strips_;
  const host::Surveyor& survey_;
  StripWriter& writer_;
  std::FILE* const err_;
  bool anyImagery_ = false;
  std::size_t emptyStrips_ = 0;  // of the plug-in's no imagery, written empty
  std::size_t blankStrips_ = 0;  // ... of those, blank aerial imagery
  std::size_t noDataTiles_ = 0;
  std::size_t placeholderTiles_ = 0;
  int rowsWritten_ = 0;
  int tenthsReported_ = 0;
  std::vector<std::string> urls_;
  host::FetchSummary fetch_;
  const Clock::time_point begun_ = Clock::now();
  // encode: the strips laying out and deflating their pixels, on their own
  // threads; write: the one thread handing them to the file.
  double downloadSeconds_ = 0, decodeSeconds_ = 0, composeSeconds_ = 0, encodeSeconds_ = 0,
         writeSeconds_ = 0;
};

}  // namespace velkor::render
