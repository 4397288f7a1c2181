// Renders one longitude/latitude rectangle through the plug-in into memory:
// the RGB image and, where any of it has no data, its alpha, which the
// plug-in itself blends in a second completion of the same request.
//
// Safe to call from many threads at once: each call drives its own request
// from start to end with its own records, DataRequest on the calling thread
// and then, as the viewer does, the downloads and both completions on a
// batch thread of its own that the call waits for (or, if the request says
// so, on the calling thread once DataRequest has returned). The callbacks
// find the call that they belong to through the thread: the plug-in starts
// no threads, so it calls back on the thread that called it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/velkor_data.h"
#include "host/session/geo_rect.h"
#include "host/session/request_outcome.h"
#include "host/session/request_result.h"
#include "host/codecs/image.h"

namespace velkor::host {

class PluginLibrary;
class FetchProgress;
class TileSource;
class CancelToken;

// A request's tiles at most unless the caller says otherwise: larger batches
// are refused before any download. The tools' automatic zoom keeps within it.
constexpr std::size_t kDefaultMaxTiles = 2048;

struct RectangleRequest {
  std::int32_t layerId = 1;
  int zoom = 0;
  GeoRect centres;  // first and last pixel centres, as the plug-in takes them
  int width = 0;
  int height = 0;
  bool alpha = true;  // work out the alpha where there is no data
  std::size_t maxTiles = kDefaultMaxTiles;
  bool allowMissing = false;  // tiles that failed count as missing
  // The downloads and completions on a batch thread of the call's own, as
  // the viewer does, or on the calling thread once DataRequest has
  // returned, for a caller that makes many small renders on threads of its
  // own and would otherwise start a thread for each.
  bool batchOnCaller = false;
  // The caller's, if it may give up: once cancelled, the downloads that
  // no other request waits for end, none start, and the request fails.
  const CancelToken* cancel = nullptr;
};

struct RectangleImage {
  // What the request came to (JudgeRequest of the rest): the one reading of
  // the outcome that the tools act on.
  RequestResult result;
  // The batch and the first completion:
  // outcome.pixels is the RGB image.
  BatchOutcome outcome;
  // One byte a pixel, rows top first; empty when the whole image has data
  // (alpha 255 everywhere) or when no alpha was asked for.
  Bytes alpha;
  std::size_t missingTiles = 0;      // the source had none: white for the plug-in, alpha 0
  std::size_t placeholderTiles = 0;  // the plug-in painted them white: alpha 0
  std::string alphaError;            // the second completion failed: why
  double alphaSeconds = 0;           // the second completion, the event included
};

class RectangleRenderer {
 public:
  // Sets both callbacks; one renderer per plug-in at a time, since the
  // plug-in has only one pair.
  RectangleRenderer(const host::PluginLibrary& plugin, const TileSource& source);
  RectangleRenderer(const RectangleRenderer&) = delete;
  RectangleRenderer& operator=(const RectangleRenderer&) = delete;
  // Switches the callbacks off; no call may be running.
  ~RectangleRenderer();

  bool InitLayer(const std::u16string& kindName, std::int32_t layerId) const;

  // The image with its result worked out. Throws what the batch threw.
  RectangleImage Render(const RectangleRequest& request, FetchProgress* progress = nullptr) const;

  // DataRequest with this head, the batch copied and refused: the URLs the
  // plug-in names, downloading nothing. From any thread, as Render.
  Survey SurveyRequest(const DataRequestRecord& head) const;

 private:
  void Drive(const RectangleRequest& request, FetchProgress* progress,
             RectangleImage& result) const;

  const host::PluginLibrary& plugin_;
  const TileSource& source_;
};

}  // namespace velkor::host
