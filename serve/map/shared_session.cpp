/*
 * Carries one rectangle through the plug-in in two steps. Render sends a record with DataRequest,
 * and OnDownload notes the tile URLs and the completion to call; once the store has the tiles,
 * Complete calls that completion and OnEvent copies the composed pixels. The state between the
 * steps sits in a Call on the caller's stack, so the callbacks must have run before DataRequest
 * and the completion return.
 */
#include "serve/map/shared_session.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "host_common/plugin_library.h"
#include "serve/map/tile_store.h"

namespace velkor::serve {

namespace {

// Far longer than any URL of the provider's grid.
constexpr std::size_t kMaxUrlUnits = 2048;

// The URL as bytes, if it is plain printable ASCII: nothing that could
// smuggle a space, a line break or a second request into a download.
bool UrlToAscii(const char16_t* text, std::string& out) {
  out.clear();
  if (text == nullptr) return false;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    // Exactly 2048 units still pass, as the terminator at index 2048 ends the loop before this
    // test; one more is refused, which also bounds the scan.
    if (i == kMaxUrlUnits || text[i] <= 0x20 || text[i] >= 0x7F) return false;
    out.push_back(static_cast<char>(text[i]));
  }
  return !out.empty();
}

constexpr std::uint8_t kOpaque = 255;
constexpr std::uint8_t kNoData = 0;

}  // namespace

// Written by the callbacks and read by the method that owns it. The record holds only its address,
// so it must not move or go while the plug-in may still call back.
struct SharedSession::Call {
  std::size_t maxTiles = 0;
  bool surveyOnly = false;  // count the URLs, take no batch
  // From DownloadCallback.
  OnDownloadCompleteFn completion = nullptr;
  std::vector<std::string> urls;
  std::size_t tileCount = 0;
  bool tooManyTiles = false;
  bool badUrl = false;
  // From EventCallback.
  bool eventSeen = false;
  std::int32_t eventResult = 0;
  bool sameRecord = false;
  const DataRequestRecord* record = nullptr;
  ImageBuffer imageFields{};
  render::Bytes pixels;
};

SharedSession::SharedSession(const host::PluginLibrary& plugin, TileStore& tiles,
                             std::size_t maxTiles)
    : plugin_(plugin), tiles_(tiles), maxTiles_(maxTiles) {
  plugin_.DataSetDownloadCallback(&SharedSession::OnDownload, this);
  plugin_.DataSetEventCallback(&SharedSession::OnEvent, this);
}

SharedSession::~SharedSession() {
  plugin_.DataSetDownloadCallback(nullptr, nullptr);
  plugin_.DataSetEventCallback(nullptr, nullptr);
}

bool SharedSession::InitLayer(const std::u16string& kindName, std::int32_t layerId) {
  return plugin_.DataInitLayer(kindName.c_str(), layerId);
}

// Copying the bytes out avoids reading the host words through a pointer of another type. Words
// that hold a null pointer make both callbacks return 0 without touching anything.
SharedSession::Call* SharedSession::CallOf(const DataRequestRecord* request) {
  if (request == nullptr) return nullptr;
  Call* call = nullptr;
  std::memcpy(&call, request->hostWords, sizeof call);
  return call;
}

// Answers 1 only once every URL is copied and the completion kept. A refusal for the cap or for a
// URL leaves its flag in the Call, from which Render words its message.
std::int32_t VELKOR_CDECL SharedSession::OnDownload(DataRequestRecord* request,
                                                    OnDownloadCompleteFn completion, void*) {
  // Called from inside the plug-in: nothing may escape.
  try {
    Call* call = CallOf(request);
    if (call == nullptr || completion == nullptr) return 0;
    const std::int32_t count = request->urlCount;
    call->tileCount = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (count <= 0 || request->urlArray == nullptr || call->surveyOnly) return 0;
    // Tested before the resize, so a huge count allocates nothing. With a cap of 64, 64 tiles pass
    // and 65 do not.
    if (call->tileCount > call->maxTiles) {
      call->tooManyTiles = true;
      return 0;
    }
    // The texts are freed as soon as this returns.
    call->urls.resize(call->tileCount);
    for (std::size_t i = 0; i < call->tileCount; ++i) {
      if (!UrlToAscii(request->urlArray[i], call->urls[i])) {
        call->badUrl = true;
        return 0;
      }
    }
    call->completion = completion;
    return 1;
  } catch (...) {
    return 0;
  }
}

std::int32_t VELKOR_CDECL SharedSession::OnEvent(std::int32_t result, DataRequestRecord* request,
                                                 ImageBuffer* image, void*) {
  Call* call = CallOf(request);
  if (call == nullptr) return 0;
  try {
    // These are set before the copy that may throw, so a failed copy still counts as an event;
    // Complete then turns down a result of 0 because the pixels have the wrong size.
    call->eventSeen = true;
    call->eventResult = result;
    call->sameRecord = request == call->record;
    call->imageFields = ImageBuffer{};
    call->pixels.clear();
    // The pixels are the plug-in's and go when this returns.
    if (image != nullptr) {
      call->imageFields = *image;
      call->imageFields.data = nullptr;
      if (image->data != nullptr && image->size > 0) {
        call->pixels.assign(image->data, image->data + image->size);
      }
    }
  } catch (...) {
    call->pixels.clear();  // out of memory for the copy: an event without its image
  }
  return 0;
}

bool SharedSession::Complete(Call& call, DataRequestRecord& record, const RectRequest& request,
                             RectImage& out) {
  // Render may complete twice with one Call, and an event left from the first pass must not pass
  // for the second's.
  call.eventSeen = false;
  call.record = &record;
  call.completion(0, &record);
  if (call.eventSeen) Tally("EventCallback", call.eventResult);
  if (!call.eventSeen || !call.sameRecord) {
    out.status = RectStatus::PluginFailed;
    out.message = "the plug-in reported no result for the request";
    return false;
  }
  if (call.eventResult == -2) {
    out.status = RectStatus::NoImagery;
    out.message = "no imagery here";
    return false;
  }
  // Starting from size_t keeps the product out of int: 30000 x 30000 needs 2,700,000,000 bytes.
  // Equality also demands rows without padding and, with the width checked, settles the height.
  const std::size_t expected = std::size_t{3} * request.width * request.height;
  if (call.eventResult != 0 || call.pixels.size() != expected ||
      call.imageFields.width != request.width || call.imageFields.bytesPerPixel != 3) {
    out.status = RectStatus::PluginFailed;
    out.message =
        "the plug-in could not compose the tiles (" + std::to_string(call.eventResult) + ")";
    return false;
  }
  return true;
}

DataRequestRecord SharedSession::Head(const RectRequest& request, Call& call) {
  DataRequestRecord head{};
  head.zoom = request.zoom;
  head.layerId = request.layerId;
  head.width = static_cast<std::uint32_t>(request.width);
  head.height = static_cast<std::uint32_t>(request.height);
  head.west = request.centres.west;
  head.south = request.centres.south;
  head.east = request.centres.east;
  head.north = request.centres.north;
  Call* self = &call;
  std::memcpy(head.hostWords, &self, sizeof self);
  return head;
}

// OnDownload notes the count and then refuses, so the answer of DataRequest is ignored. It is not
// tallied either, which keeps ResultCounts to renders.
std::optional<std::size_t> SharedSession::CountTiles(const RectRequest& request) {
  Call call;
  call.surveyOnly = true;
  const DataRequestRecord head = Head(request, call);
  plugin_.DataRequest(&head);
  if (call.tileCount == 0) return std::nullopt;
  return call.tileCount;
}

RectImage SharedSession::Render(const RectRequest& request) {
  RectImage out;
  Call call;
  call.maxTiles = maxTiles_;
  const DataRequestRecord head = Head(request, call);
  const std::int32_t result = plugin_.DataRequest(&head);
  Tally("DataRequest", result);
  out.tileCount = call.tileCount;
  // Here -2 means that no tile was named; the same code from the event, read in Complete, means no
  // imagery.
  if (result == -2) {
    out.status = RectStatus::NoTiles;
    out.message = "no tile covers the rectangle at zoom " + std::to_string(request.zoom);
    return out;
  }
  if (result != 1) {
    out.status = call.tooManyTiles ? RectStatus::TooManyTiles : RectStatus::PluginFailed;
    out.message = call.tooManyTiles ? "the request needs " + std::to_string(call.tileCount) +
                                          " tiles, more than " + std::to_string(maxTiles_)
                  : call.badUrl
                      ? "the plug-in named a URL that is not plain ASCII"
                      : "the plug-in refused the request (" + std::to_string(result) + ")";
    return out;
  }

  std::vector<TileRef> tiles;
  std::string error;
  if (!tiles_.Acquire(call.urls, tiles, error)) {
    out.status = RectStatus::TilesFailed;
    out.message = error;
    return out;
  }

  // Records 0..N-1: copies of the decoded tiles, this request's alone;
  // N..2N-1: the raw files, which the plug-in only reads.
  const std::size_t n = tiles.size();
  // Both vectors have their final size before addresses are taken, and tiles stays in scope for
  // the raw files, so the records hold through both passes. With 3 tiles, tile 1 has its copy in
  // record 1 and its raw file in record 4.
  std::vector<render::Bytes> copies(n);
  std::vector<ImageBuffer> images(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    copies[i] = tiles[i]->decoded.pixels;
    ImageBuffer& tile = images[i];
    tile.data = copies[i].data();
    tile.size = static_cast<std::uint32_t>(copies[i].size());
    tile.width = tiles[i]->decoded.width;
    tile.height = tiles[i]->decoded.height;
    tile.bytesPerPixel = 3;
    ImageBuffer& raw = images[n + i];
    if (!tiles[i]->raw.empty()) {
      raw.data = const_cast<std::uint8_t*>(tiles[i]->raw.data());
      raw.size = static_cast<std::uint32_t>(tiles[i]->raw.size());
    }
  }
  DataRequestRecord record = head;
  record.images = images.data();
  record.imageCount = static_cast<std::int32_t>(2 * n);
  if (!Complete(call, record, request, out)) return out;
  out.rgb = std::move(call.pixels);

  if (request.alpha) {
    // The coverage as a picture: 255 where a tile has data, 0 where the
    // plug-in painted it as a placeholder or the tile is missing. Composed
    // like the imagery, so
    // the edges blend exactly as the imagery does. Without raw files the
    // plug-in finds no placeholder to paint in this pass.
    for (std::size_t i = 0; i < n; ++i) {
      // The copy is compared before the fill overwrites it: a difference from the stored pixels
      // shows that the plug-in painted it in the first pass. One differing byte marks the whole
      // tile as no data.
      const bool noData = tiles[i]->missing || copies[i] != tiles[i]->decoded.pixels;
      std::fill(copies[i].begin(), copies[i].end(), noData ? kNoData : kOpaque);
      images[n + i] = ImageBuffer{};
    }
    if (!Complete(call, record, request, out)) return out;
    out.alpha.resize(std::size_t{1} * request.width * request.height);
    // A tile's three channels were filled alike, so the first byte of each pixel is enough: alpha
    // 2 comes from byte 6.
    for (std::size_t p = 0; p < out.alpha.size(); ++p) out.alpha[p] = call.pixels[3 * p];
  }
  out.status = RectStatus::Ok;
  return out;
}

void SharedSession::Tally(const char* where, std::int32_t code) {
  std::lock_guard<std::mutex> hold(resultsMutex_);
  ++results_[{where, code}];
}

// Returns a copy made under the lock, so the caller can walk it while renders go on counting.
std::map<std::pair<std::string, std::int32_t>, std::uint64_t> SharedSession::ResultCounts() const {
  std::lock_guard<std::mutex> hold(resultsMutex_);
  return results_;
}

}  // namespace velkor::serve
