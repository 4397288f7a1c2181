#include "serve/map/map_renderer.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "host/session/pixel_window.h"
#include "host/session/web_mercator.h"
#include "host/session/zoom_choice.h"
#include "host/sources/fetch_interest.h"
#include "serve/map/image_encoder.h"
#include "serve/map/layer_render.h"

namespace velkor::serve {

namespace {

using host::PixelWindow;

constexpr std::uint8_t kOpaque = 255;
constexpr std::uint8_t kWhite = 255;

// RGBA pixels of the whole map.
struct Canvas {
  int width = 0, height = 0;
  host::Bytes rgba;
};

bool Fail(WmsError& error, WmsErrorCode code, int httpStatus, std::string message) {
  error.code = code;
  error.httpStatus = httpStatus;
  error.message = std::move(message);
  return false;
}

// The host library's automatic zoom within the tile cap: the best zoom for the
// pixel-centre rectangle of the whole map, coarser while the part inside
// the coverage needs more tiles than the cap. A map of a single row or
// column has no pixel-centre spacing; its outer edges give it.
int AutomaticZoom(const MapRequest& request, const host::RectangleRenderer& renderer,
                  host::RectangleRequest rect) {
  const auto tilesAt = [&](int zoom) {
    rect.zoom = zoom;
    return CountTiles(renderer, rect);
  };
  if (request.width >= 2 && request.height >= 2) {
    const PixelWindow all{0, 0, request.width, request.height};
    return host::ChooseZoomWithin(
               host::WindowCentres(request.extent, request.width, request.height, all),
               request.width, request.height, kMaxTilesPerRequest, tilesAt)
        .choice.zoom;
  }
  return host::ChooseZoomWithin(request.extent, request.width + 1, request.height + 1,
                                kMaxTilesPerRequest, tilesAt)
      .choice.zoom;
}

// A window one pixel across is a rectangle of no width or height to the
// plug-in, which then gives back a placeholder's white. Such a window is
// asked for three samples a quarter pixel apart along that axis, around
// the pixels' centres, and keeps the middle one, which lies on the centre.
host::RectangleImage RenderWindow(const host::RectangleRenderer& renderer,
                                  host::RectangleRequest rect, double pixelWidth,
                                  double pixelHeight, PluginResultCounts* counts) {
  const bool oneColumn = rect.width == 1, oneRow = rect.height == 1;
  if (!oneColumn && !oneRow) return RenderLayer(renderer, rect, counts);
  const int width = rect.width, height = rect.height;
  if (oneColumn) {
    rect.centres.west -= pixelWidth / 4;
    rect.centres.east += pixelWidth / 4;
    rect.width = 3;
  }
  if (oneRow) {
    rect.centres.south -= pixelHeight / 4;
    rect.centres.north += pixelHeight / 4;
    rect.height = 3;
  }
  host::RectangleImage wide = RenderLayer(renderer, rect, counts);
  if (wide.result.status != host::RequestStatus::Ok) return wide;
  host::RectangleImage out;
  out.result.status = host::RequestStatus::Ok;
  out.result.tileCount = wide.result.tileCount;
  out.outcome.pixels.resize(std::size_t{3} * width * height);
  if (rect.alpha) out.alpha.resize(std::size_t{1} * width * height);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const std::size_t from = std::size_t{1} * (oneRow ? 1 : r) * rect.width + (oneColumn ? 1 : c);
      const std::size_t to = std::size_t{1} * r * width + c;
      std::copy_n(&wide.outcome.pixels[3 * from], 3, &out.outcome.pixels[3 * to]);
      if (rect.alpha) out.alpha[to] = wide.alpha[from];
    }
  }
  return out;
}

// One layer into the canvas: the first straight in, each further one over
// what lies below, with its coverage as alpha.
void Compose(Canvas& canvas, const PixelWindow& w, const host::RectangleImage& layer, bool first,
             bool withAlpha) {
  for (int r = 0; r < w.height; ++r) {
    for (int c = 0; c < w.width; ++c) {
      const std::size_t src = std::size_t{1} * r * w.width + c;
      std::uint8_t* dst =
          &canvas.rgba[4 * (std::size_t{1} * (w.row + r) * canvas.width + w.column + c)];
      const std::uint8_t* rgb = &layer.outcome.pixels[3 * src];
      const unsigned a = withAlpha ? layer.alpha[src] : kOpaque;
      if (first || a == kOpaque) {
        dst[0] = rgb[0];
        dst[1] = rgb[1];
        dst[2] = rgb[2];
        dst[3] = static_cast<std::uint8_t>(std::max(a, first ? 0u : unsigned{dst[3]}));
        continue;
      }
      // Porter-Duff "over" in 8 bits, rounded.
      const unsigned da = dst[3];
      const unsigned below = da * (255 - a);  // scaled by 255
      const unsigned outA255 = a * 255 + below;
      for (int k = 0; k < 3; ++k) {
        if (outA255 == 0) break;
        dst[k] =
            static_cast<std::uint8_t>((rgb[k] * a * 255 + dst[k] * below + outA255 / 2) / outA255);
      }
      dst[3] = static_cast<std::uint8_t>((outA255 + 127) / 255);
    }
  }
}

void FillNoImagery(Canvas& canvas, const PixelWindow& w, bool first) {
  if (!first) return;  // leaves the layers below as they are
  for (int r = 0; r < w.height; ++r) {
    for (int c = 0; c < w.width; ++c) {
      std::uint8_t* dst =
          &canvas.rgba[4 * (std::size_t{1} * (w.row + r) * canvas.width + w.column + c)];
      dst[0] = dst[1] = dst[2] = kWhite;  // as the plug-in paints a placeholder
      dst[3] = 0;
    }
  }
}

bool WhiteBackground(const MapRequest& request) {
  return request.background[0] == kWhite && request.background[1] == kWhite &&
         request.background[2] == kWhite;
}

// One opaque layer over the whole map needs no canvas: the plug-in's pixels
// go to the encoder as they are, and a transparent one gets its alpha beside
// them. The common case of a map client, and a third of an answer's time.
bool EncodeDirect(const MapRequest& request, const PixelWindow& window,
                  const host::RectangleImage& layer, host::Bytes& body) {
  const bool whole = window == PixelWindow{0, 0, request.width, request.height};
  if (request.layers.size() != 1 || !whole || layer.result.status != host::RequestStatus::Ok)
    return false;
  if (!request.transparent) {
    if (!layer.alpha.empty()) return false;  // no data shows the background: composed
    body = request.format == ImageFormat::Png
               ? EncodeMapPng(layer.outcome.pixels.data(), request.width, request.height, 3)
               : EncodeMapJpeg(layer.outcome.pixels.data(), request.width, request.height);
    return true;
  }
  if (request.format != ImageFormat::Png) return false;
  const std::size_t count = std::size_t{1} * request.width * request.height;
  host::Bytes rgba(4 * count);
  for (std::size_t p = 0; p < count; ++p) {
    rgba[4 * p] = layer.outcome.pixels[3 * p];
    rgba[4 * p + 1] = layer.outcome.pixels[3 * p + 1];
    rgba[4 * p + 2] = layer.outcome.pixels[3 * p + 2];
    rgba[4 * p + 3] = layer.alpha[p];
  }
  body = EncodeMapPng(rgba.data(), request.width, request.height, 4);
  return true;
}

host::Bytes Encode(const Canvas& canvas, const MapRequest& request) {
  const std::size_t count = std::size_t{1} * canvas.width * canvas.height;
  if (request.format == ImageFormat::Png && request.transparent) {
    return EncodeMapPng(canvas.rgba.data(), canvas.width, canvas.height, 4);
  }
  // Opaque: transparent parts over the background colour.
  host::Bytes rgb(3 * count);
  for (std::size_t p = 0; p < count; ++p) {
    const std::uint8_t* px = &canvas.rgba[4 * p];
    // An opaque map's alpha is its data: 0 where no layer has any.
    const unsigned a = px[3];
    for (int k = 0; k < 3; ++k) {
      rgb[3 * p + k] = a == kOpaque
                           ? px[k]
                           : static_cast<std::uint8_t>(
                                 (px[k] * a + request.background[k] * (255 - a) + 127) / 255);
    }
  }
  if (request.format == ImageFormat::Png) {
    return EncodeMapPng(rgb.data(), canvas.width, canvas.height, 3);
  }
  return EncodeMapJpeg(rgb.data(), canvas.width, canvas.height);
}

// A layer's part of the map inside the window.
using LayerMaker = std::function<host::RectangleImage(const host::RectangleRequest& rect)>;

// The map from its window inside the coverage: each layer's part made by
// layerAt, the layers composed bottom first, the whole encoded. A map whose
// caller gave up (rect.cancel) stops at its next layer, and its tiles that
// failed for it are nothing to log.
bool MakeMap(const MapRequest& request, const PixelWindow& window, host::RectangleRequest rect,
             const LayerMaker& layerAt, const std::map<std::string, std::int32_t>& layerIds,
             std::FILE* log, MapImage& image, WmsError& error) {
  const auto gaveUp = [&rect] { return rect.cancel != nullptr && rect.cancel->Cancelled(); };
  image.mediaType = request.format == ImageFormat::Png ? "image/png" : "image/jpeg";
  Canvas canvas;
  canvas.width = request.width;
  canvas.height = request.height;
  bool canvasReady = false;
  // Off the coverage: the background, transparent if asked.
  const auto prepareCanvas = [&] {
    if (canvasReady) return;
    const std::size_t count = std::size_t{1} * request.width * request.height;
    canvas.rgba.resize(4 * count);
    for (std::size_t p = 0; p < count; ++p) {
      std::copy(request.background.begin(), request.background.end(), &canvas.rgba[4 * p]);
      canvas.rgba[4 * p + 3] = request.transparent ? 0 : kOpaque;
    }
    canvasReady = true;
  };

  image.zoom = 0;
  if (!window.Empty()) {
    for (std::size_t k = 0; k < request.layers.size(); ++k) {
      if (gaveUp()) return Fail(error, WmsErrorCode::None, 504, "the caller gave up");
      const bool first = k == 0;
      rect.layerId = layerIds.at(request.layers[k]);
      // The bottom layer of an opaque map shows as the plug-in paints it,
      // white where it has no data, unless the background is another colour.
      rect.alpha = request.transparent || !first || !WhiteBackground(request);
      const host::RectangleImage layer = layerAt(rect);
      if (first && EncodeDirect(request, window, layer, image.body)) {
        image.zoom = rect.zoom;
        if (image.body.empty()) return Fail(error, WmsErrorCode::None, 500, "cannot encode");
        return true;
      }
      switch (layer.result.status) {
        case host::RequestStatus::Ok:
          prepareCanvas();
          Compose(canvas, window, layer, first, rect.alpha);
          break;
        case host::RequestStatus::NoImagery:
          prepareCanvas();
          FillNoImagery(canvas, window, first);
          break;
        case host::RequestStatus::TooManyTiles:
          return Fail(error, WmsErrorCode::InvalidParameterValue, 400,
                      "the map needs more than " + std::to_string(kMaxTilesPerRequest) +
                          " tiles at every zoom; ask for a smaller WIDTH and HEIGHT");
        case host::RequestStatus::TilesFailed:
        case host::RequestStatus::HostFailed:
          if (gaveUp()) return Fail(error, WmsErrorCode::None, 504, "the caller gave up");
          // Which tile host failed, and how, is for the log: the client
          // learns only that the provider let it down.
          if (log != nullptr) {
            std::fprintf(log, "velkor-serve: layer %s: %s\n", request.layers[k].c_str(),
                         layer.result.message.c_str());
            std::fflush(log);
          }
          return Fail(error, WmsErrorCode::None, 502,
                      "the provider's tiles for the layer " + request.layers[k] +
                          " could not be had; try again later");
        case host::RequestStatus::NoTiles:
        case host::RequestStatus::PluginFailed:
          return Fail(error, WmsErrorCode::None, 500, layer.result.message);
      }
    }
    image.zoom = rect.zoom;
  }

  prepareCanvas();
  image.body = Encode(canvas, request);
  if (image.body.empty()) return Fail(error, WmsErrorCode::None, 500, "cannot encode the image");
  return true;
}

// The rows of a Web Mercator layer as one part: a row that failed fails the
// part, a row without imagery is white with alpha 0 (as a part without any
// is), and a part whose every row lacks imagery has none.
host::RectangleImage JoinRows(const host::RectangleRequest& rect,
                              std::vector<host::RectangleImage>& rows) {
  host::RectangleImage out;
  const std::size_t width = static_cast<std::size_t>(rect.width);
  std::size_t withImagery = 0;
  for (host::RectangleImage& row : rows) {
    out.result.tileCount += row.result.tileCount;
    if (row.result.status == host::RequestStatus::Ok) {
      ++withImagery;
    } else if (row.result.status != host::RequestStatus::NoImagery) {
      out.result.status = row.result.status;
      out.result.message = std::move(row.result.message);
      return out;
    }
  }
  if (withImagery == 0) {
    out.result.status = host::RequestStatus::NoImagery;
    out.result.message = "no imagery here";
    return out;
  }
  out.outcome.pixels.reserve(3 * width * rows.size());
  if (rect.alpha) out.alpha.reserve(width * rows.size());
  for (host::RectangleImage& row : rows) {
    if (row.result.status == host::RequestStatus::Ok) {
      out.outcome.pixels.insert(out.outcome.pixels.end(), row.outcome.pixels.begin(),
                                row.outcome.pixels.end());
      if (rect.alpha) out.alpha.insert(out.alpha.end(), row.alpha.begin(), row.alpha.end());
    } else {
      out.outcome.pixels.insert(out.outcome.pixels.end(), 3 * width, kWhite);
      if (rect.alpha) out.alpha.insert(out.alpha.end(), width, 0);
    }
  }
  out.result.status = host::RequestStatus::Ok;
  return out;
}

host::MercatorGrid GridOf(const MapRequest& request) {
  return {request.extent.west,  request.extent.south, request.extent.east,
          request.extent.north, request.width,        request.height};
}

}  // namespace

std::size_t EstimateMapBytes(int width, int height, std::size_t layers) {
  const std::size_t pixels = std::size_t{1} * std::max(width, 0) * std::max(height, 0);
  // RGBA canvas 4, encoder rows 3; a layer's image 3, its copy 3, alpha 1,
  // and its tiles about twice its pixels at 3 bytes.
  constexpr std::size_t kMapBytes = 7, kLayerBytes = 7, kTileBytes = 6;
  return pixels * (kMapBytes + kLayerBytes + std::max<std::size_t>(layers, 1) * kTileBytes);
}

MapRenderer::MapRenderer(const host::RectangleRenderer& renderer, const host::GeoRect& coverage,
                         std::map<std::string, std::int32_t> layerIds, const MapLimits& limits)
    : renderer_(renderer),
      coverage_(coverage),
      layerIds_(std::move(layerIds)),
      limits_(limits),
      bands_(static_cast<std::size_t>(std::max(1, limits.pool.workers))),
      workers_(limits.pool) {}

void MapRenderer::LogDetail(const std::string& text) const {
  if (limits_.log == nullptr) return;
  std::fprintf(limits_.log, "velkor-serve: %s\n", text.c_str());
  std::fflush(limits_.log);
}

JobTimes MapRenderer::TimesFrom(std::chrono::steady_clock::time_point start,
                                const host::CancelToken* callerGone) const {
  JobTimes times;
  times.callerGone = callerGone;
  if (limits_.queueTimeout.count() > 0) times.queueUntil = start + limits_.queueTimeout;
  if (limits_.requestTimeout.count() > 0) times.doneBy = start + limits_.requestTimeout;
  return times;
}

bool MapRenderer::NotMade(JobOutcome outcome, const MapRequest& request, WmsError& error) const {
  const auto seconds = [](std::chrono::milliseconds ms) {
    return std::to_string((ms.count() + 999) / 1000);
  };
  // A queue's wait is short: a second is the soonest a client may ask again.
  const int retryAfter = static_cast<int>(std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limits_.queueTimeout).count()));
  switch (outcome) {
    case JobOutcome::Done:
      break;
    case JobOutcome::QueueFull:
      error = {WmsErrorCode::None, "the server is busy: too many maps are waiting", 503,
               retryAfter};
      break;
    case JobOutcome::QueueTimeout:
      error = {WmsErrorCode::None,
               "the server is busy: the map did not start within " + seconds(limits_.queueTimeout) +
                   " s",
               503, retryAfter};
      break;
    case JobOutcome::Deadline:
      LogDetail("a " + std::to_string(request.width) + " x " + std::to_string(request.height) +
                " map was not ready within --request-timeout");
      error = {WmsErrorCode::None,
               "the map was not ready within " + seconds(limits_.requestTimeout) + " s", 504};
      break;
    case JobOutcome::Stopping:
      error = {WmsErrorCode::None, "the server is shutting down", 503, retryAfter, true};
      break;
    case JobOutcome::CallerGone:
      // Nobody reads it; the access log has nginx's code for it.
      error = {WmsErrorCode::None, "the client closed its connection", 499, 0, true};
      break;
  }
  return false;
}

bool MapRenderer::Render(const MapRequest& request, const host::CancelToken* callerGone,
                         MapImage& image, WmsError& error) const {
  const JobTimes times = TimesFrom(std::chrono::steady_clock::now(), callerGone);
  if (request.crs == MapCrs::WebMercator) return RenderWebMercator(request, times, image, error);
  // The job owns its request and its result: past the deadline this caller
  // leaves, cancelling the downloads that only this map waits for, while
  // the worker ends the map for nobody.
  struct Made {
    MapRequest request;
    MapImage image;
    WmsError error;
    bool ok = false;
    host::CancelToken cancel;
  };
  auto made = std::make_shared<Made>();
  made->request = request;
  const std::size_t cost = EstimateMapBytes(request.width, request.height, request.layers.size());
  JobTimes told = times;
  told.onDeadline = [made] { made->cancel.Cancel(); };
  const JobOutcome outcome = workers_.Run(
      [this, made] {
        made->ok = RenderOnWorker(made->request, made->cancel, made->image, made->error);
      },
      cost, told);
  if (outcome != JobOutcome::Done) return NotMade(outcome, request, error);
  if (!made->ok) {
    error = std::move(made->error);
    return false;
  }
  image = std::move(made->image);
  return true;
}

bool MapRenderer::RenderOnWorker(const MapRequest& request, const host::CancelToken& cancel,
                                 MapImage& image, WmsError& error) const {
  const PixelWindow window =
      host::PixelsInside(request.extent, request.width, request.height, coverage_);
  host::RectangleRequest rect;
  rect.cancel = &cancel;
  if (!window.Empty()) {
    rect.centres = host::WindowCentres(request.extent, request.width, request.height, window);
    rect.width = window.width;
    rect.height = window.height;
    rect.layerId = layerIds_.at(request.layers.front());
    rect.zoom = AutomaticZoom(request, renderer_, rect);
  }
  const double pixelWidth = (request.extent.east - request.extent.west) / request.width;
  const double pixelHeight = (request.extent.north - request.extent.south) / request.height;
  const LayerMaker layerAt = [this, pixelWidth, pixelHeight](const host::RectangleRequest& r) {
    return RenderWindow(renderer_, r, pixelWidth, pixelHeight, &results_);
  };
  return MakeMap(request, window, rect, layerAt, layerIds_, limits_.log, image, error);
}

// Its zoom and its rows are jobs of the pool, with the request's limits: a
// row not started by the deadline is never made, and the map is then the
// deadline's 504; a row started is waited for, since it writes into this
// frame, and the deadline cancels the downloads that only this map waits
// for, so that it ends soon. The canvas is this thread's, outside the budget.
bool MapRenderer::RenderWebMercator(const MapRequest& request, const JobTimes& limits,
                                    MapImage& image, WmsError& error) const {
  host::CancelToken cancel;  // outlives the rows, which end before this call
  JobTimes times = limits;
  times.onDeadline = [&cancel] { cancel.Cancel(); };
  const host::MercatorGrid grid = GridOf(request);
  const PixelWindow window = host::MercatorPixelsInside(grid, coverage_);
  host::RectangleRequest rect;
  if (!window.Empty()) {
    rect.width = window.width;
    rect.height = window.height;
    rect.layerId = layerIds_.at(request.layers.front());
    // Owned by the job, which may run on past the deadline.
    struct Zoom {
      host::MercatorGrid grid;
      PixelWindow window;
      host::RectangleRequest rect;
      int zoom = 0;
    };
    auto zoom = std::make_shared<Zoom>(Zoom{grid, window, rect});
    const JobOutcome outcome = workers_.Run(
        [this, zoom] {
          zoom->zoom = host::ChooseMercatorZoom(renderer_, zoom->grid, zoom->window, zoom->rect,
                                                kMaxTilesPerRequest)
                           .choice.zoom;
        },
        0, times);
    if (outcome != JobOutcome::Done) return NotMade(outcome, request, error);
    rect.zoom = zoom->zoom;
  }
  // Not before: the zoom's job, which may run on past this call, downloads
  // nothing and must not see this frame.
  rect.cancel = &cancel;
  // The rows go to the workers side by side; this thread waits for them
  // and composes.
  JobOutcome rowsOutcome = JobOutcome::Done;
  const host::SideBySide onWorkers = [&](std::size_t count,
                                         const std::function<void(std::size_t)>& job) {
    const int rowsEach = static_cast<int>((window.height + count - 1) / count);
    const JobOutcome outcome =
        workers_.RunEach(count, job, EstimateMapBytes(window.width, rowsEach, 1), times);
    if (rowsOutcome == JobOutcome::Done) rowsOutcome = outcome;
  };
  const LayerMaker layerAt = [&](const host::RectangleRequest& r) {
    std::vector<host::RectangleImage> images =
        host::RenderMercatorRows(renderer_, grid, window, ServerRequest(r), bands_, onWorkers);
    host::RectangleRequest row = r;
    row.height = 1;
    for (host::RectangleImage& one : images) SettleLayer(row, one, &results_);
    return JoinRows(r, images);
  };
  const bool ok = MakeMap(request, window, rect, layerAt, layerIds_, limits_.log, image, error);
  if (rowsOutcome != JobOutcome::Done) return NotMade(rowsOutcome, request, error);
  return ok;
}

}  // namespace velkor::serve
