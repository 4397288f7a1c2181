/*
 * Answers tile URLs in process: a URL is parsed, checked against the grid and the coverage, and
 * then gets placeholder, blank or rendered pixels as an encoded file, the area without data coming
 * first. A batch takes the same answers and decodes each file again. Its workers draw indexes from
 * one atomic counter and write only to their own slots of a list sized beforehand, so that only
 * the error text needs a lock.
 */
#include "host/sources/synthetic_tile_service.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "host_common/tile_query.h"
#include "host/codecs/jpeg_codec.h"
#include "host/codecs/png_codec.h"
#include "host/sources/placeholder_file.h"
#include "host/sources/fetch_progress.h"
#include "host/sources/provider_grid.h"
#include "host/sources/synthetic_imagery.h"
#include "host/sources/tile_check.h"

namespace velkor::host {

namespace {

// Where tiles exist: lower-left corners, bounds inclusive.
constexpr MetreArea kCoverage = {-1800000, 4000000, 1800000, 8200000};

constexpr int kJpegQuality = 88;

// Tests the centre, so that a tile across an edge falls wholly on one side. With span 2000, x1 =
// -196000 centres on -195000, the west edge of kNoDataArea, and is in; x1 = -166000 centres on
// -165000, its east edge, and is out.
bool CentreInside(const host::TileQuery& q, const MetreArea& area) {
  const std::int64_t e = q.x1 + q.span / 2;
  const std::int64_t n = q.y1 + q.span / 2;
  return e >= area.west && e < area.east && n >= area.south && n < area.north;
}

bool NamesGridTile(const host::TileQuery& q) {
  bool isZoomSpan = false;
  for (int zoom = kCoarsestZoom; zoom <= kFinestZoom; ++zoom)
    isZoomSpan |= TileSpanM(zoom) == q.span;
  // Rejected before the remainders below, which divide by the span.
  if (!isZoomSpan) return false;
  return q.x1 % q.span == 0 && q.y1 % q.span == 0 && q.x1 >= kCoverage.west &&
         q.x1 <= kCoverage.east && q.y1 >= kCoverage.south && q.y1 <= kCoverage.north;
}

TileResponse Ok(FileFormat format, Bytes body) {
  TileResponse response;
  // An empty body counts as a failed encoding; the 500 makes Fetch report that one tile as failed
  // while the batch goes on.
  response.status = body.empty() ? 500 : 200;
  response.contentType = format == FileFormat::Png ? "image/png" : "image/jpeg";
  response.body = std::move(body);
  return response;
}

}  // namespace

TileResponse AnswerTileUrl(std::string_view url, SyntheticTexture texture) {
  const std::optional<host::TileQuery> query = host::ParseTileQuery(url);
  if (!query || !NamesGridTile(*query)) return TileResponse{404, {}, {}};
  const host::TileQuery& q = *query;
  const FileFormat format = q.layer == '0' ? FileFormat::Png : FileFormat::Jpeg;

  if (CentreInside(q, kNoDataArea)) {
    // All three sizes turn up, in a fixed pattern over the tiles.
    const std::int64_t index = ((q.x1 / q.span + q.y1 / q.span) % 3 + 3) % 3;
    // The index stays in 0 to 2 even for a negative sum: -4 leaves -1, and adding 3 gives 2.
    return Ok(format, MakePlaceholderFile(format, kPlaceholderSizes[index]));
  }
  if (q.layer == '1' && CentreInside(q, kBlankAerialArea)) {
    Bytes pixels(kTileSizePx * kTileSizePx * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = kBlankAerialPixel[i % 3];
    return Ok(format, EncodeJpeg(pixels.data(), kTileSizePx, kTileSizePx, 100, JpegColour::Rgb));
  }
  const Bytes pixels = RenderSyntheticTile(q, texture);
  if (format == FileFormat::Png)
    return Ok(format, EncodePng(pixels.data(), kTileSizePx, kTileSizePx));
  return Ok(format,
            EncodeJpeg(pixels.data(), kTileSizePx, kTileSizePx, kJpegQuality, JpegColour::YCbCr));
}

bool SyntheticTileSource::Fetch(const std::vector<std::string>& urls,
                                std::vector<FetchedTile>& tiles, std::string& error,
                                FetchProgress* progress, const FetchInterest*) const {
  tiles.assign(urls.size(), FetchedTile{});
  // Encoding and decoding dominate; tiles are independent, so one worker per
  // core.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  auto fail = [&](const std::string& text) {
    std::lock_guard<std::mutex> hold(errorMutex);
    if (!failed.exchange(true)) error = text;
  };
  // Runs on worker threads: nothing may escape.
  auto work = [&] {
    try {
      // Each next++ hands an index to one worker only; a failure elsewhere stops this one before
      // its next tile.
      for (std::size_t i = next++; i < urls.size() && !failed; i = next++) {
        TileResponse response = AnswerTileUrl(urls[i], texture_);
        FetchedTile& tile = tiles[i];
        const std::size_t bytes = response.body.size();
        if (response.status == 404) {
          tile.state = TileState::Missing;
          tile.reason = "HTTP 404";
        } else if (response.status != 200) {
          // The state stays Failed, its default, here and in the last branch.
          tile.reason = "HTTP " + std::to_string(response.status);
        } else if (DecodeAsTile(response.body, tile, tile.reason)) {
          tile.state = TileState::Here;
          tile.origin = TileOrigin::Made;
          tile.file = std::move(response.body);
        } else {
          tile.reason = "no tile: " + tile.reason;
        }
        if (progress != nullptr) progress->TileDone(bytes);
      }
    } catch (const std::exception& e) {
      fail(std::string("the synthetic source failed: ") + e.what());
    }
  };
  const std::size_t cores = threads_ > 0 ? static_cast<std::size_t>(threads_)
                                         : std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(cores, urls.size());
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too; with no URLs no thread starts and the call
  // below finds nothing to do.
  for (std::size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers, same result
    }
  }
  work();
  // After the joins no worker can still write to tiles or error.
  for (std::thread& t : threads) t.join();
  return !failed;
}

}  // namespace velkor::host
