// The output written strip by strip as the strips come, in row order: each
// strip's pixels laid out on its own thread (the output's bands, and for a
// GeoTIFF of the tool's own layout its deflated tiles), then handed to the
// file by the one writing thread. The file is created with the first strip,
// when its bands are known.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/session/geo_rect.h"
#include "host/session/rectangle_render.h"
#include "host/session/strip_plan.h"
#include "render/outputs/deflated_tiles.h"
#include "render/outputs/output_format.h"

namespace velkor::render {

class RasterOutput;

struct OutputShape {
  std::string path;
  int width = 0, height = 0;
  host::GeoRect centres;  // of the first and the last pixel
  bool alpha = true;      // an alpha band where the output holds one and needs it
  // A stage in memory only up to this (see RasterOutput::Create).
  std::size_t memoryStageBytes = 0;
};

enum class StripWrite {
  Ok,
  OutputFailed,    // the file could not be created or written: error says why
  PixelsMismatch,  // a strip's pixels do not fit the output (a fault of the tool)
};

class StripWriter {
 public:
  // strips: the plan, which outlives the writer. deflateThreads: a strip's,
  // for its tiles.
  StripWriter(const OutputShape& shape, const OutputFormat& format,
              const std::vector<host::Strip>& strips, int deflateThreads);
  ~StripWriter();
  StripWriter(const StripWriter&) = delete;
  StripWriter& operator=(const StripWriter&) = delete;

  // Whether a strip's image goes into the file as no imagery: a strip of
  // several wholly in a no-data area (white and clear, or blank imagery as
  // it came), or with allowEmpty any request without imagery.
  static bool WrittenEmpty(const host::RectangleImage& image, bool severalStrips, bool allowEmpty);

  // On the strip's own thread: fills a strip that goes in empty, lays out
  // the pixels for the output's bands and, for a GeoTIFF of the tool's own
  // layout, deflates its tiles, so that the one writing thread only hands
  // them on. Touches nothing but this strip's slot. Returns the bytes the
  // strip holds until it is written.
  std::size_t Prepare(std::size_t index, host::RectangleImage& image, bool allowEmpty);

  // On the writing thread, in row order.
  StripWrite Write(std::size_t index, host::RectangleImage& image, std::string& error);
  // Completes the file and puts it in place (RasterOutput::Finish).
  bool Finish(std::string& error);

  int bands() const;
  const std::string& worldFile() const;
  // The laying out and deflating of strip `index`, on its own thread.
  double PrepareSeconds(std::size_t index) const { return prepared_[index].seconds; }

 private:
  void PrepareStrip(std::size_t index, host::RectangleImage& image, bool allowEmpty);
  // One request: an alpha band only where the image lacks data. Strips: the
  // bands are fixed before the later strips are known.
  bool WantsAlphaBand(const host::RectangleImage& image) const;

  const OutputShape shape_;
  const OutputFormat& format_;
  const std::vector<host::Strip>& strips_;
  const int deflateThreads_;
  std::unique_ptr<RasterOutput> output_;
  // What a strip's own thread made of its pixels; each slot is written by
  // the strip's thread before the strip is handed on, and read by the
  // writer after.
  struct PreparedStrip {
    int bands = 0;  // of rgba or tiles; 0: the strip goes as the plug-in's RGB
    host::Bytes rgba;
    DeflatedTiles tiles;  // when the output takes tiles: the pixels, deflated
    double seconds = 0;   // the preparing took
  };
  std::vector<PreparedStrip> prepared_;
};

}  // namespace velkor::render
