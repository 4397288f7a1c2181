#include "serve/map/map_renderer.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "host/session/web_mercator.h"
#include "host/session/zoom_choice.h"
#include "serve/map/image_encoder.h"
#include "serve/map/pixel_window.h"
#include "serve/map/layer_render.h"

namespace velkor::serve {

namespace {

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
    return host::ChooseZoomWithin(WindowCentres(request.extent, request.width, request.height, all),
                                  request.width, request.height, kMaxTilesPerRequest, tilesAt)
        .choice.zoom;
  }
  return host::ChooseZoomWithin(request.extent, request.width + 1, request.height + 1,
                                kMaxTilesPerRequest, tilesAt)
      .choice.zoom;
}

// One layer into the canvas: the first straight in, each further one over
// what lies below, with its coverage as alpha.
void Compose(Canvas& canvas, const PixelWindow& w, const RectImage& layer, bool first,
             bool withAlpha) {
  for (int r = 0; r < w.height; ++r) {
    for (int c = 0; c < w.width; ++c) {
      const std::size_t src = std::size_t{1} * r * w.width + c;
      std::uint8_t* dst =
          &canvas.rgba[4 * (std::size_t{1} * (w.row + r) * canvas.width + w.column + c)];
      const std::uint8_t* rgb = &layer.rgb[3 * src];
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

// One opaque layer over the whole map needs no canvas: the plug-in's pixels
// go to the encoder as they are, and a transparent one gets its alpha beside
// them. The common case of a map client, and a third of an answer's time.
bool EncodeDirect(const MapRequest& request, const PixelWindow& window, const RectImage& layer,
                  host::Bytes& body) {
  const bool whole = window == PixelWindow{0, 0, request.width, request.height};
  if (request.layers.size() != 1 || !whole || layer.status != RectStatus::Ok) return false;
  if (!request.transparent) {
    body = request.format == ImageFormat::Png
               ? EncodeMapPng(layer.rgb.data(), request.width, request.height, 3)
               : EncodeMapJpeg(layer.rgb.data(), request.width, request.height);
    return true;
  }
  if (request.format != ImageFormat::Png) return false;
  const std::size_t count = std::size_t{1} * request.width * request.height;
  host::Bytes rgba(4 * count);
  for (std::size_t p = 0; p < count; ++p) {
    rgba[4 * p] = layer.rgb[3 * p];
    rgba[4 * p + 1] = layer.rgb[3 * p + 1];
    rgba[4 * p + 2] = layer.rgb[3 * p + 2];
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
    const unsigned a = request.transparent ? px[3] : kOpaque;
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
using LayerMaker = std::function<RectImage(const host::RectangleRequest& rect)>;

// The map from its window inside the coverage: each layer's part made by
// layerAt, the layers composed bottom first, the whole encoded.
bool MakeMap(const MapRequest& request, const PixelWindow& window, host::RectangleRequest rect,
             const LayerMaker& layerAt, const std::map<std::string, std::int32_t>& layerIds,
             MapImage& image, WmsError& error) {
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
      const bool first = k == 0;
      rect.layerId = layerIds.at(request.layers[k]);
      // The bottom layer of an opaque map shows as the plug-in paints it.
      rect.alpha = request.transparent || !first;
      const RectImage layer = layerAt(rect);
      if (first && EncodeDirect(request, window, layer, image.body)) {
        image.zoom = rect.zoom;
        if (image.body.empty()) return Fail(error, WmsErrorCode::None, 500, "cannot encode");
        return true;
      }
      switch (layer.status) {
        case RectStatus::Ok:
          prepareCanvas();
          Compose(canvas, window, layer, first, rect.alpha);
          break;
        case RectStatus::NoImagery:
          prepareCanvas();
          FillNoImagery(canvas, window, first);
          break;
        case RectStatus::TooManyTiles:
          return Fail(error, WmsErrorCode::InvalidParameterValue, 400,
                      layer.message + " at every zoom; ask for a smaller WIDTH and HEIGHT");
        case RectStatus::TilesFailed:
          return Fail(error, WmsErrorCode::None, 502, layer.message);
        case RectStatus::NoTiles:
        case RectStatus::PluginFailed:
          return Fail(error, WmsErrorCode::None, 500, layer.message);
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
RectImage JoinRows(const host::RectangleRequest& rect, std::vector<RectImage>& rows) {
  RectImage out;
  const std::size_t width = static_cast<std::size_t>(rect.width);
  std::size_t withImagery = 0;
  for (RectImage& row : rows) {
    out.tileCount += row.tileCount;
    if (row.status == RectStatus::Ok) {
      ++withImagery;
    } else if (row.status != RectStatus::NoImagery) {
      out.status = row.status;
      out.message = std::move(row.message);
      return out;
    }
  }
  if (withImagery == 0) {
    out.status = RectStatus::NoImagery;
    out.message = "no imagery here";
    return out;
  }
  out.rgb.reserve(3 * width * rows.size());
  if (rect.alpha) out.alpha.reserve(width * rows.size());
  for (RectImage& row : rows) {
    if (row.status == RectStatus::Ok) {
      out.rgb.insert(out.rgb.end(), row.rgb.begin(), row.rgb.end());
      if (rect.alpha) out.alpha.insert(out.alpha.end(), row.alpha.begin(), row.alpha.end());
    } else {
      out.rgb.insert(out.rgb.end(), 3 * width, kWhite);
      if (rect.alpha) out.alpha.insert(out.alpha.end(), width, 0);
    }
  }
  out.status = RectStatus::Ok;
  return out;
}

host::MercatorGrid GridOf(const MapRequest& request) {
  return {request.extent.west,  request.extent.south, request.extent.east,
          request.extent.north, request.width,        request.height};
}

}  // namespace

MapRenderer::MapRenderer(const host::RectangleRenderer& renderer, const host::GeoRect& coverage,
                         std::map<std::string, std::int32_t> layerIds, int workers)
    : renderer_(renderer),
      coverage_(coverage),
      layerIds_(std::move(layerIds)),
      bands_(static_cast<std::size_t>(std::max(1, workers))),
      workers_(workers) {}

bool MapRenderer::Render(const MapRequest& request, MapImage& image, WmsError& error) {
  if (request.crs == MapCrs::WebMercator) return RenderWebMercator(request, image, error);
  bool ok = false;
  workers_.Run([&] { ok = RenderOnWorker(request, image, error); });
  return ok;
}

bool MapRenderer::RenderOnWorker(const MapRequest& request, MapImage& image, WmsError& error) {
  const PixelWindow window = PixelsInside(request.extent, request.width, request.height, coverage_);
  host::RectangleRequest rect;
  if (!window.Empty()) {
    rect.centres = WindowCentres(request.extent, request.width, request.height, window);
    rect.width = window.width;
    rect.height = window.height;
    rect.layerId = layerIds_.at(request.layers.front());
    rect.zoom = AutomaticZoom(request, renderer_, rect);
  }
  const LayerMaker layerAt = [this](const host::RectangleRequest& r) {
    return RenderLayer(renderer_, r, &results_);
  };
  return MakeMap(request, window, rect, layerAt, layerIds_, image, error);
}

bool MapRenderer::RenderWebMercator(const MapRequest& request, MapImage& image, WmsError& error) {
  const host::MercatorGrid grid = GridOf(request);
  const host::MercatorWindow w = host::MercatorPixelsInside(grid, coverage_);
  const PixelWindow window{w.column, w.row, w.width, w.height};
  host::RectangleRequest rect;
  if (!window.Empty()) {
    rect.width = window.width;
    rect.height = window.height;
    rect.layerId = layerIds_.at(request.layers.front());
    workers_.Run([&] {
      rect.zoom =
          host::ChooseMercatorZoom(renderer_, grid, w, rect, kMaxTilesPerRequest)
              .choice.zoom;
    });
  }
  // The rows go to the workers side by side; this thread waits for them
  // and composes.
  const host::SideBySide onWorkers = [this](std::size_t count,
                                            const std::function<void(std::size_t)>& job) {
    workers_.RunEach(count, job);
  };
  const LayerMaker layerAt = [&](const host::RectangleRequest& r) {
    std::vector<host::RectangleImage> images =
        host::RenderMercatorRows(renderer_, grid, w, ServerRequest(r), bands_, onWorkers);
    host::RectangleRequest row = r;
    row.height = 1;
    std::vector<RectImage> rows;
    rows.reserve(images.size());
    for (host::RectangleImage& one : images) rows.push_back(JudgeLayer(row, one, &results_));
    return JoinRows(r, rows);
  };
  return MakeMap(request, window, rect, layerAt, layerIds_, image, error);
}

}  // namespace velkor::serve
