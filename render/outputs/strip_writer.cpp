/*
 * Lays out strips of pixels for one image file and hands them to it in turn. Prepare fills the
 * strip's slot in prepared_ from the image it is given, and Write later takes the pixels from that
 * slot, or from the image itself when the slot holds none. Write creates the file on its first
 * call, from what that strip shows about the bands, and empties the slot once the strip has been
 * passed on. Finish comes after the last Write and completes the file.
 */
#include "render/outputs/strip_writer.h"

#include <chrono>

#include "render/outputs/band_pixels.h"
#include "render/outputs/raster_output.h"

namespace velkor::render {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

StripWriter::StripWriter(const OutputShape& shape, const OutputFormat& format,
                         const std::vector<host::Strip>& strips, int deflateThreads)
    : shape_(shape),
      format_(format),
      strips_(strips),
      deflateThreads_(deflateThreads),
      prepared_(strips.size()) {}

// Defined here because the header merely declares RasterOutput, and unique_ptr needs the complete
// type to delete it.
StripWriter::~StripWriter() = default;

bool StripWriter::WrittenEmpty(const host::RectangleImage& image, bool severalStrips,
                               bool allowEmpty) {
  return image.result.status == host::RequestStatus::NoImagery && (severalStrips || allowEmpty);
}

std::size_t StripWriter::Prepare(std::size_t index, host::RectangleImage& image, bool allowEmpty) {
  const Clock::time_point start = Clock::now();
  PrepareStrip(index, image, allowEmpty);
  PreparedStrip& prepared = prepared_[index];
  prepared.seconds = SecondsSince(start);
  // PrepareStrip releases one form of the pixels once it has made the next, so this sum does not
  // count the same strip as RGB, RGBA and tiles at once.
  std::size_t bytes = image.outcome.pixels.size() + image.alpha.size() + prepared.rgba.size();
  for (const host::Bytes& tile : prepared.tiles.tiles) bytes += tile.size();
  return bytes;
}

void StripWriter::PrepareStrip(std::size_t index, host::RectangleImage& image, bool allowEmpty) {
  host::BatchOutcome& outcome = image.outcome;
  const host::Strip& strip = strips_[index];
  const std::size_t pixels = static_cast<std::size_t>(shape_.width) * strip.rows;
  // A strip without imagery that goes in all the same is white and clear
  // (or, blank imagery, as it came).
  if (WrittenEmpty(image, strips_.size() > 1, allowEmpty) &&
      (!outcome.hasImage || outcome.pixels.size() != 3 * pixels)) {
    outcome.pixels.assign(3 * pixels, 0xFF);
    image.alpha.assign(pixels, 0);
  }
  if (outcome.pixels.size() != 3 * pixels) return;
  PreparedStrip& prepared = prepared_[index];
  if (WantsAlphaBand(image)) {
    prepared.rgba = WithAlpha(outcome.pixels, image.alpha);
    prepared.bands = 4;
    // Its memory was counted once: the RGBA copy takes the place of both.
    outcome.pixels = host::Bytes();
    image.alpha = host::Bytes();
  }
  // Deflated tiles must start on a block edge: with blocks of 256 rows, a strip from row 512
  // begins block row 2, while one from row 300 would start inside a block. Such a strip stays
  // undeflated, and Write refuses it if the file takes tiles.
  if (!format_.TakesTiles() || strip.firstRow % kTileBlockEdgePx != 0) return;
  const host::Bytes& laidOut = prepared.bands == 4 ? prepared.rgba : outcome.pixels;
  const int bands = prepared.bands == 4 ? 4 : 3;
  prepared.tiles = DeflateTiles(laidOut.data(), shape_.width, strip.firstRow, strip.rows, bands,
                                format_.tileDeflateLevel, deflateThreads_);
  // Set to 3 as well, where 0 would do for plain RGB rows, because Write compares it with the
  // file's band count.
  prepared.bands = bands;
  prepared.rgba = host::Bytes();
  outcome.pixels = host::Bytes();
}

bool StripWriter::WantsAlphaBand(const host::RectangleImage& image) const {
  return shape_.alpha && format_.holdsAlpha && (strips_.size() > 1 || !image.alpha.empty());
}

StripWrite StripWriter::Write(std::size_t index, host::RectangleImage& image, std::string& error) {
  const host::Strip& strip = strips_[index];
  PreparedStrip& prepared = prepared_[index];
  if (!output_) {
    // Prepare has already released image.alpha when it made an RGBA strip, so a single strip would
    // no longer look as if it wanted the band; prepared.bands still tells.
    output_ = RasterOutput::Create(shape_.path, format_, shape_.width, shape_.height,
                                   prepared.bands == 4 || WantsAlphaBand(image), shape_.centres,
                                   shape_.memoryStageBytes, error);
    if (!output_) return StripWrite::OutputFailed;
  }
  bool written = false;
  if (output_->takesTiles()) {
    // Prepare deflates every strip of such an output; one that slipped
    // past it has nothing the file could take.
    if (prepared.tiles.tiles.empty() || prepared.bands != output_->bands()) {
      error = "a strip's pixels do not match the output's bands";
      return StripWrite::PixelsMismatch;
    }
    written = output_->WriteTiles(prepared.tiles, error);
  } else {
    // A 256-row strip of a file 1000 pixels wide must hold 768,000 bytes for 3 bands and 1,024,000
    // for 4.
    const host::Bytes& pixels = prepared.bands == 4 ? prepared.rgba : image.outcome.pixels;
    // Prepare lays out every strip that a 4-band output takes; a strip that
    // slipped past it must not make GDAL read beyond its pixels.
    if (!prepared.tiles.tiles.empty() ||
        pixels.size() != static_cast<std::size_t>(output_->bands()) * shape_.width * strip.rows) {
      error = "a strip's pixels do not match the output's bands";
      return StripWrite::PixelsMismatch;
    }
    written = output_->WriteRows(strip.firstRow, strip.rows, pixels.data(), error);
  }
  const double seconds = prepared.seconds;
  // Frees the strip's memory now that the file has had it; the time stays for PrepareSeconds.
  prepared = PreparedStrip();
  prepared.seconds = seconds;
  return written ? StripWrite::Ok : StripWrite::OutputFailed;
}

bool StripWriter::Finish(std::string& error) {
  if (!output_) {
    error = "cannot write " + shape_.path + ": no strip reached it";
    return false;
  }
  return output_->Finish(error);
}

int StripWriter::bands() const { return output_ ? output_->bands() : 0; }

const std::string& StripWriter::worldFile() const {
  static const std::string none;
  return output_ ? output_->worldFile() : none;
}

}  // namespace velkor::render
