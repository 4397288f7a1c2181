// What a request through the plug-in comes back with: the batch's outcome
// (what DataRequest returned, the downloads, the event and the image's copy),
// or a survey's URLs, and the host's own statuses for the completion.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/velkor_data.h"
#include "host/codecs/image.h"
#include "host/sources/fetch_summary.h"

namespace velkor::host {

// The host's own failure statuses for OnDownloadComplete; far from the
// plug-in's small codes so that the two never meet.
constexpr std::int32_t kStatusDownloadFailed = 1001;
constexpr std::int32_t kStatusBadTile = 1002;
constexpr std::int32_t kStatusHostFault = 1003;

struct BatchOutcome {
  std::int32_t requestResult = 0;  // what DataRequest returned
  std::size_t tileCount = 0;       // URLs the plug-in named (0 if none reached us)
  std::string refusal;             // why DownloadCallback refused the batch, if it did
  FetchSummary fetch;              // missing and failed tiles of the batch
  std::vector<bool> tileMissing;   // per URL, in URL order: the tile is missing
  bool tooManyTiles = false;       // ... because of maxTiles
  bool eventSeen = false;
  std::int32_t eventResult = 0;
  bool sameRequestPointer = false;  // the event named the record the completion got
  bool hasImage = false;            // the event came with pixels
  bool imageNotCopied = false;      // ... which there was no memory to copy
  ImageBuffer imageFields{};        // as received; data is not ours and is not kept
  Bytes pixels;                     // the copy
  std::string hostError;            // for a non-zero completion status: what failed
  std::vector<std::string> urls;    // of the batch, in the plug-in's order
  double downloadSeconds = 0;       // fetching (and decoding) every tile
  double decodeSeconds = 0;         // of that, decoding, summed over the tiles
  double composeSeconds = 0;        // the plug-in's completion, the event included
};

// What the plug-in names for a request, asked without downloading anything:
// the batch is refused once its URLs are copied.
struct Survey {
  std::int32_t requestResult = 0;  // what DataRequest returned (VELKOR_NOT_SENT after a batch)
  bool named = false;              // a batch with URLs reached the host
  std::vector<std::string> urls;   // in the plug-in's order
  std::string refusal;             // a URL that was no plain ASCII, if any
};

// Asks the plug-in for a request's URLs, downloading nothing: a
// RectangleRenderer's survey, or a stand-in for one.
using Surveyor = std::function<Survey(const DataRequestRecord& head)>;

}  // namespace velkor::host
