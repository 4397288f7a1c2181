// The host's side of the plug-in's protocol, for one batch at a time.
//
// DataRequest hands the batch to DownloadCallback, which copies the request
// head and the URLs (the plug-in frees them when the callback returns) and
// starts a download thread. That thread has the source fetch and decode
// every tile and then, itself and never from inside DownloadCallback, calls
// the plug-in's completion with 2N records: the decoded tiles, then the raw
// files, in URL order. A missing tile goes in as white pixels without a raw
// file, as the provider's placeholders come out once the plug-in painted
// them. The plug-in answers through EventCallback on the same thread, where
// the image is copied before the plug-in frees it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/velkor_data.h"
#include "render/codecs/image.h"
#include "render/sources/fetch_summary.h"
#include "render/sources/tile_source.h"

namespace velkor::host {
class PluginLibrary;
}

namespace velkor::render {

class ProgressLine;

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

// Asks the plug-in for a request's URLs, downloading nothing: a HostSession's
// or a RectangleRenderer's survey.
using Surveyor = std::function<Survey(const DataRequestRecord& head)>;

class HostSession {
 public:
  // maxTiles: larger batches are refused before anything is fetched.
  // allowMissing: tiles that failed count as missing, and the batch goes on.
  HostSession(const host::PluginLibrary& plugin, const TileSource& source, ProgressLine& progress,
              std::size_t maxTiles, bool allowMissing = false);
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;
  // Switches both callbacks off again.
  ~HostSession();

  // DataInitLayer.
  bool InitLayer(const std::u16string& kindName, std::int32_t layerId);

  // DataRequest with this head, then waits for the batch (if the plug-in
  // started one) to end.
  BatchOutcome Request(const DataRequestRecord& head);

  // DataRequest with this head, the batch copied and refused.
  Survey SurveyRequest(const DataRequestRecord& head);

 private:
  struct Batch {
    DataRequestRecord record{};  // head copy; the extension carries the images
    std::vector<std::string> urls;
    OnDownloadCompleteFn completion = nullptr;
    std::vector<FetchedTile> tiles;
    std::vector<ImageBuffer> images;
  };

  static std::int32_t VELKOR_CDECL OnDownload(DataRequestRecord* request,
                                              OnDownloadCompleteFn completion, void* userData);
  static std::int32_t VELKOR_CDECL OnEvent(std::int32_t result, DataRequestRecord* request,
                                           ImageBuffer* image, void* userData);

  std::int32_t AcceptBatch(const DataRequestRecord& request, OnDownloadCompleteFn completion);
  void RunBatch();
  std::int32_t FetchAndDecode(std::string& error);
  void ReceiveEvent(std::int32_t result, const DataRequestRecord* request,
                    const ImageBuffer* image);

  const host::PluginLibrary& plugin_;
  const TileSource& source_;
  ProgressLine& progress_;
  const std::size_t maxTiles_;
  const bool allowMissing_;

  std::mutex mutex_;  // outcome_ is written on the download thread
  BatchOutcome outcome_;
  bool surveying_ = false;
  Survey survey_;
  std::unique_ptr<Batch> batch_;
  std::thread worker_;
};

}  // namespace velkor::render
