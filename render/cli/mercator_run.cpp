/*
 * Renders a Web Mercator image row by row, joins the rows in memory and writes them in one go. The
 * size is checked against the budget first, then the zoom is settled, and RenderMercatorRows
 * returns all rows before the first is looked at. The loop copies them into one RGB buffer and,
 * where needed, one alpha buffer. The output is created only after every row has passed, so a
 * failed row or an image without imagery ends the run before RasterOutput::Create.
 */
#include "render/cli/mercator_run.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/session/rectangle_render.h"
#include "host/session/web_mercator.h"
#include "render/cli/exit_codes.h"
#include "render/cli/request_verdict.h"
#include "render/outputs/band_pixels.h"
#include "render/outputs/deflated_tiles.h"
#include "render/outputs/raster_output.h"

namespace velkor::render {

namespace {

constexpr int kWebMercatorEpsg = 3857;
// Bands of neighbouring rows per thread: enough that a slow band leaves no
// thread idle for long, few enough that neighbours share their tiles.
constexpr std::size_t kBandsPerThread = 4;

}  // namespace

int RunWebMercator(const Options& options, const OutputFormat& format,
                   const host::RectangleRenderer& renderer, const host::Surveyor& survey,
                   int threads, std::size_t budgetBytes, std::FILE* out, std::FILE* err) {
  // The extent must be set by now, as it is dereferenced unchecked. The grid is built from these
  // outer edges, while options.rect, the pixel centres, goes to the output.
  const host::GeoRect& e = *options.extent;
  const host::MercatorGrid grid{e.west, e.south, e.east, e.north, options.width, options.height};
  const host::PixelWindow window{0, 0, options.width, options.height};
  const std::size_t pixels = std::size_t{1} * options.width * options.height;
  // The rows' images, the image and its alpha, and the bands laid out.
  const std::size_t needs = pixels * (3 + 1) * 2;
  // Four bytes a pixel, twice over: 10000 x 10000 pixels need 800,000,000 bytes, which the message
  // gives as 763 MB, the shifted 762 plus one so that it never understates.
  if (needs > budgetBytes) {
    return Fail(err, kExitUsage,
                "an EPSG:3857 image of " + std::to_string(options.width) + " x " +
                    std::to_string(options.height) + " is made whole and needs about " +
                    std::to_string((needs >> 20) + 1) + " MB, more than --max-memory " +
                    std::to_string(options.maxMemoryMb));
  }

  host::RectangleRequest base;
  base.layerId = kLayerId;
  // Alpha is asked for only if the format can hold it; otherwise the rows would carry a band that
  // is dropped at the end.
  base.alpha = options.alpha && format.holdsAlpha;
  base.maxTiles = options.maxTiles;
  base.allowMissing = options.allowMissing;
  base.batchOnCaller = true;  // the rows run on threads of their own already
  if (options.zoom) {
    base.zoom = *options.zoom;
  } else {
    const host::ZoomFit fit =
        host::ChooseMercatorZoom(renderer, grid, window, base, options.maxTiles);
    base.zoom = fit.choice.zoom;
    std::fprintf(out, "zoom %d: tiles of %.3g m per pixel for an output of %.3g m per pixel",
                 base.zoom, fit.choice.tileMetresPerPixel, fit.choice.outputMetresPerPixel);
    if (base.zoom != fit.bestZoom) {
      std::fprintf(out, "; zoom %d suits it better but a row needs more than %zu tiles there",
                   fit.bestZoom, options.maxTiles);
    }
    std::fputc('\n', out);
  }

  // At least one, so that the band count below cannot be zero; 8 threads make 32 bands.
  const int team = std::max(1, threads);
  std::vector<host::RectangleImage> rows = host::RenderMercatorRows(
      renderer, grid, window, base, kBandsPerThread * static_cast<std::size_t>(team),
      host::ThreadsSideBySide(team));

  const std::size_t width = static_cast<std::size_t>(options.width);
  // alpha stays empty until a row needs it. It is then filled with 255 for the whole image, which
  // leaves the rows already passed, and later ones without alpha, opaque.
  host::Bytes rgb(3 * pixels), alpha;
  std::size_t empty = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    host::RectangleImage& row = rows[r];
    host::BatchOutcome& o = row.outcome;
    // Three bytes a pixel: at a width of 1000, row 2 starts at byte 6000. The alpha offset is the
    // same without the factor 3.
    std::uint8_t* at = &rgb[3 * width * r];
    if (row.result.status == host::RequestStatus::NoImagery) {
      // A row wholly in a no-data area is white and clear, as an empty
      // strip is.
      ++empty;
      std::fill(at, at + 3 * width, 0xFF);
      if (alpha.empty()) alpha.assign(pixels, 255);
      std::fill(&alpha[width * r], &alpha[width * r] + width, 0);
      continue;
    }
    if (row.result.status != host::RequestStatus::Ok) {
      // The first bad row from the top decides the exit status. Its request is built again to give
      // the verdict that row's own centres, as a part one pixel high, instead of the whole
      // image's.
      const host::RectangleRequest asked = host::MercatorRowRequest(grid, window, int(r), base);
      const Verdict verdict =
          VerdictOf(options, Part{asked.centres, options.width, 1}, base.zoom, survey, row.result);
      return Fail(err, verdict.exitCode, verdict.message);
    }
    std::copy(o.pixels.begin(), o.pixels.end(), at);
    if (!row.alpha.empty()) {
      if (alpha.empty()) alpha.assign(pixels, 255);
      std::copy(row.alpha.begin(), row.alpha.end(), &alpha[width * r]);
    }
    // Emptied once copied, so that finished rows do not pile up beside the image and the laid-out
    // copy made later.
    row = host::RectangleImage();
  }
  // Only an image with no imagery in any row is refused; one with some empty rows is written,
  // those rows white and, if the output has alpha, clear.
  if (empty == rows.size() && !options.allowEmpty) {
    return Fail(err, kExitNoImagery,
                "no imagery: every row lies in the provider's no-data area; --allow-empty writes "
                "it all the same");
  }

  // An alpha band only where the image lacks data, as in EPSG:4326.
  const bool withAlpha = options.alpha && format.holdsAlpha && !alpha.empty();
  std::string error;
  std::unique_ptr<RasterOutput> output =
      RasterOutput::Create(options.out, format, options.width, options.height, withAlpha,
                           options.rect, budgetBytes / 4, error, kWebMercatorEpsg);
  if (!output) return Fail(err, kExitOutput, error);
  // Without alpha the RGB buffer is moved, not copied, so rgb must not be read after this line.
  const host::Bytes laidOut = withAlpha ? WithAlpha(rgb, alpha) : std::move(rgb);
  bool written = false;
  if (output->takesTiles()) {
    written = output->WriteTiles(DeflateTiles(laidOut.data(), options.width, 0, options.height,
                                              output->bands(), format.tileDeflateLevel, team),
                                 error);
  } else {
    written = output->WriteRows(0, options.height, laidOut.data(), error);
  }
  // Finish runs only if the writing succeeded, and the line that reports the file is printed only
  // after both.
  if (!written || !output->Finish(error)) return Fail(err, kExitOutput, error);
  std::fprintf(out, "wrote %s (%d x %d, %s, %s, EPSG:3857)%s%s\n", options.out.c_str(),
               options.width, options.height, output->bands() == 4 ? "RGB and alpha" : "RGB",
               format.driver.c_str(), output->worldFile().empty() ? "" : " with ",
               output->worldFile().c_str());
  return kExitOk;
}

}  // namespace velkor::render
