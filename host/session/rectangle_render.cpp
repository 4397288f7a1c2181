#include "host/session/rectangle_render.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "host/session/plugin_loader.h"
#include "host/session/request_head.h"
#include "host/sources/placeholder_file.h"
#include "host/sources/fetch_interest.h"
#include "host/sources/fetch_progress.h"
#include "host/sources/provider_grid.h"
#include "host/sources/fetch_summary.h"
#include "host/sources/tile_source.h"

namespace velkor::host {

namespace {

// Far longer than any URL of the provider's grid; a text without its end
// within this is not a URL to follow.
constexpr std::size_t kMaxUrlUnits = 2048;
constexpr std::size_t kTileBytes = std::size_t{kTileSizePx} * kTileSizePx * 3;
constexpr std::uint8_t kWhite = 0xFF;

// The URL as bytes for libcurl, if it is plain printable ASCII: nothing that
// could smuggle a space, a line break or a second request into a transfer.
bool UrlToAscii(const char16_t* text, std::string& out) {
  out.clear();
  if (text == nullptr) return false;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    if (i == kMaxUrlUnits || text[i] <= 0x20 || text[i] >= 0x7F) return false;
    out.push_back(static_cast<char>(text[i]));
  }
  return !out.empty();
}

bool AllWhite(const Bytes& pixels) {
  return std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == kWhite; });
}

// The plug-in knows its placeholders by their exact file size first, so a
// file of any other size is never painted.
bool MayBePlaceholder(const Bytes& file) {
  return std::find(std::begin(kPlaceholderSizes), std::end(kPlaceholderSizes), file.size()) !=
         std::end(kPlaceholderSizes);
}

enum class Pass { Colour, Alpha };

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One call's state. The callbacks reach it through the thread they run on:
// DownloadCallback inside DataRequest on the caller's thread, EventCallback
// inside the completion on the batch thread.
struct Call {
  const RectangleRequest* request = nullptr;
  bool listOnly = false;
  // From DownloadCallback.
  bool accepted = false;
  DataRequestRecord record{};  // the head as the plug-in extended it; images go here
  std::vector<std::string> urls;
  OnDownloadCompleteFn completion = nullptr;
  std::int32_t urlCount = 0;
  // From EventCallback.
  Pass pass = Pass::Colour;
  const DataRequestRecord* expected = nullptr;  // the record this pass handed over
  RectangleImage* result = nullptr;
  bool alphaSeen = false;
  std::int32_t alphaResult = 0;
};

thread_local Call* currentCall = nullptr;

class CallScope {
 public:
  explicit CallScope(Call* call) : previous_(currentCall) { currentCall = call; }
  ~CallScope() { currentCall = previous_; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Call* previous_;
};

std::int32_t AcceptBatch(Call& call, const DataRequestRecord& request,
                         OnDownloadCompleteFn completion) {
  BatchOutcome& outcome = call.result->outcome;
  const std::int32_t count = request.urlCount;
  call.urlCount = count;
  outcome.tileCount = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (count <= 0 || request.urlArray == nullptr) {
    outcome.refusal = "the plug-in named no URL";
    return 0;
  }
  if (!call.listOnly && static_cast<std::size_t>(count) > call.request->maxTiles) {
    outcome.tooManyTiles = true;
    outcome.refusal = "the request needs " + std::to_string(count) + " tiles, more than " +
                      std::to_string(call.request->maxTiles);
    return 0;
  }
  // Everything the batch needs, copied now: the record, the array and the
  // texts are freed as soon as this returns.
  call.urls.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    if (!UrlToAscii(request.urlArray[i], call.urls[i])) {
      outcome.refusal =
          "the plug-in named a URL that is not plain ASCII (number " + std::to_string(i + 1) + ")";
      call.urls.clear();
      return 0;
    }
  }
  if (call.listOnly) return 0;
  std::memcpy(&call.record, &request, sizeof call.record);
  call.record.images = nullptr;
  call.record.imageCount = 0;
  call.completion = completion;
  call.accepted = true;
  return 1;
}

std::int32_t VELKOR_CDECL OnDownload(DataRequestRecord* request, OnDownloadCompleteFn completion,
                                     void*) {
  // Called from inside the plug-in: nothing may escape.
  try {
    Call* call = currentCall;
    if (call == nullptr || request == nullptr || completion == nullptr || call->accepted) return 0;
    return AcceptBatch(*call, *request, completion);
  } catch (...) {
    return 0;
  }
}

void ReceiveEvent(Call& call, std::int32_t result, const DataRequestRecord* request,
                  const ImageBuffer* image) {
  if (request != call.expected) {
    if (call.pass == Pass::Colour) call.result->outcome.eventSeen = true;
    return;  // sameRequestPointer stays false: the tool says so
  }
  if (call.pass == Pass::Alpha) {
    call.alphaSeen = true;
    call.alphaResult = result;
    const std::size_t pixels = static_cast<std::size_t>(call.request->width) *
                               static_cast<std::size_t>(call.request->height);
    if (result != 0 || image == nullptr || image->data == nullptr || image->bytesPerPixel != 3 ||
        image->size != 3 * pixels) {
      return;
    }
    // The alpha tiles are grey: any channel is the blend.
    Bytes& alpha = call.result->alpha;
    alpha.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) alpha[i] = image->data[3 * i];
    return;
  }
  BatchOutcome& outcome = call.result->outcome;
  outcome.eventSeen = true;
  outcome.eventResult = result;
  outcome.sameRequestPointer = true;
  if (image != nullptr) {
    outcome.imageFields = *image;
    outcome.imageFields.data = nullptr;
    // The pixels are the plug-in's and go when this returns.
    if (image->data != nullptr && image->size > 0) {
      outcome.pixels.assign(image->data, image->data + image->size);
      outcome.hasImage = true;
    }
  }
}

std::int32_t VELKOR_CDECL OnEvent(std::int32_t result, DataRequestRecord* request,
                                  ImageBuffer* image, void*) {
  Call* call = currentCall;
  if (call == nullptr) return 0;
  try {
    ReceiveEvent(*call, result, request, image);
  } catch (...) {
    // Out of memory for the copy.
    call->result->outcome.imageNotCopied = true;
  }
  return 0;
}

// The tiles of one batch and the plug-in's records of them.
struct TileSet {
  std::vector<FetchedTile> tiles;
  std::vector<bool> missing;
  std::vector<ImageBuffer> records;
};

std::int32_t FetchAndDecode(const TileSource& source, const std::vector<std::string>& urls,
                            const RectangleRequest& request, FetchProgress* progress, TileSet& set,
                            BatchOutcome& outcome, std::string& error) {
  const bool allowMissing = request.allowMissing;
  const FetchInterest interest(request.cancel);
  const std::size_t n = urls.size();
  const Clock::time_point start = Clock::now();
  if (progress != nullptr) progress->Start(n);
  const bool sourceOk = source.Fetch(urls, set.tiles, error, progress,
                                     request.cancel != nullptr ? &interest : nullptr);
  if (progress != nullptr) progress->Finish();
  outcome.downloadSeconds = SecondsSince(start);
  if (!sourceOk) return kStatusDownloadFailed;
  if (set.tiles.size() != n) {
    error = "the tile source answered " + std::to_string(set.tiles.size()) + " of " +
            std::to_string(n) + " URLs";
    return kStatusHostFault;
  }
  outcome.fetch = SettleTiles(urls, set.tiles, allowMissing);
  set.missing.assign(n, false);
  outcome.decodeSeconds = 0;
  for (std::size_t i = 0; i < n; ++i) {
    set.missing[i] = set.tiles[i].state != TileState::Here;
    outcome.decodeSeconds += set.tiles[i].decodeSeconds;
  }
  outcome.tileMissing = set.missing;
  if (Failed(outcome.fetch)) {
    error = FailureLine(outcome.fetch);
    return kStatusDownloadFailed;
  }

  // Records 0..N-1: the decoded tiles; N..2N-1: the raw files, same order.
  set.records.assign(2 * n, ImageBuffer{});
  for (std::size_t i = 0; i < n; ++i) {
    FetchedTile& fetched = set.tiles[i];
    if (set.missing[i]) {
      // White, as the plug-in paints placeholders, and without a raw file,
      // so that the plug-in takes it for nothing else.
      fetched.shared.reset();
      fetched.image.width = kTileSizePx;
      fetched.image.height = kTileSizePx;
      fetched.image.pixels.assign(kTileBytes, kWhite);
      fetched.file.clear();
    } else if (fetched.shared && MayBePlaceholder(fetched.shared->file)) {
      // The plug-in paints it in place: this batch's own copy, never the
      // one other batches are reading.
      fetched.file = fetched.shared->file;
      fetched.image = fetched.shared->image;
      fetched.shared.reset();
    }
    // The plug-in writes to no other record, so a shared tile goes in as it is.
    const DecodedImage& image = fetched.Image();
    const Bytes& file = fetched.File();
    ImageBuffer& tile = set.records[i];
    tile.data = const_cast<std::uint8_t*>(image.pixels.data());
    tile.size = static_cast<std::uint32_t>(image.pixels.size());
    tile.width = image.width;
    tile.height = image.height;
    tile.bytesPerPixel = 3;
    ImageBuffer& raw = set.records[n + i];
    raw.data = file.empty() ? nullptr : const_cast<std::uint8_t*>(file.data());
    raw.size = static_cast<std::uint32_t>(file.size());
  }
  return 0;
}

// The second completion: every tile 255 where it has data and 0 where it has
// none (all of a missing tile or a placeholder, the transparent pixels of
// one that has them), and no raw files, so that the plug-in paints nothing;
// its blend of these is the alpha.
void RunAlphaPass(Call& call, const std::vector<bool>& noData, const std::vector<Bytes>& masks) {
  const std::size_t n = noData.size();
  Bytes opaque(kTileBytes, 255), clear(kTileBytes, 0);
  std::vector<Bytes> greys(n);
  std::vector<ImageBuffer> records(2 * n, ImageBuffer{});
  for (std::size_t i = 0; i < n; ++i) {
    ImageBuffer& tile = records[i];
    if (!noData[i] && !masks[i].empty()) {
      greys[i].resize(kTileBytes);
      for (std::size_t p = 0; p < masks[i].size(); ++p) {
        std::memset(&greys[i][3 * p], masks[i][p], 3);
      }
    }
    tile.data = noData[i] ? clear.data() : greys[i].empty() ? opaque.data() : greys[i].data();
    tile.size = static_cast<std::uint32_t>(kTileBytes);
    tile.width = kTileSizePx;
    tile.height = kTileSizePx;
    tile.bytesPerPixel = 3;
  }
  DataRequestRecord record = call.record;
  record.images = records.data();
  record.imageCount = static_cast<std::int32_t>(2 * n);
  call.pass = Pass::Alpha;
  call.expected = &record;
  const Clock::time_point start = Clock::now();
  call.completion(0, &record);
  call.result->alphaSeconds = SecondsSince(start);
  call.expected = nullptr;

  RectangleImage& result = *call.result;
  if (!call.alphaSeen) {
    result.alphaError = "the plug-in reported no result for the alpha";
  } else if (result.alpha.empty()) {
    result.alphaError =
        "the plug-in could not blend the alpha (" + std::to_string(call.alphaResult) + ")";
  } else if (std::all_of(result.alpha.begin(), result.alpha.end(),
                         [](std::uint8_t a) { return a == 255; })) {
    result.alpha.clear();  // the tiles without data lie outside the image
  }
}

void RunBatch(Call& call, const TileSource& source, FetchProgress* progress) {
  CallScope scope(&call);
  RectangleImage& result = *call.result;
  TileSet set;
  std::string error;
  std::int32_t status = kStatusHostFault;
  try {
    status = FetchAndDecode(source, call.urls, *call.request, progress, set, result.outcome, error);
  } catch (...) {
    error = HostFailure("the download thread failed", std::current_exception()).message;
  }
  if (status != 0) {
    result.outcome.hostError = error;
    call.expected = &call.record;
    call.completion(status, &call.record);
    return;
  }

  // A tile is a placeholder when the plug-in paints it white.
  const std::size_t n = call.urls.size();
  std::vector<bool> whiteBefore(n);
  for (std::size_t i = 0; i < n; ++i) whiteBefore[i] = AllWhite(set.tiles[i].Image().pixels);
  call.record.images = set.records.data();
  call.record.imageCount = static_cast<std::int32_t>(2 * n);
  call.expected = &call.record;
  const Clock::time_point start = Clock::now();
  call.completion(0, &call.record);
  result.outcome.composeSeconds = SecondsSince(start);
  call.expected = nullptr;

  std::vector<bool> noData(n);
  std::vector<Bytes> masks(n);
  bool anyNoData = false;
  for (std::size_t i = 0; i < n; ++i) {
    const DecodedImage& image = set.tiles[i].Image();
    const bool painted = !whiteBefore[i] && AllWhite(image.pixels);
    noData[i] = set.missing[i] || painted;
    result.missingTiles += set.missing[i] ? 1 : 0;
    result.placeholderTiles += painted ? 1 : 0;
    if (!noData[i] && image.alpha.size() == image.pixels.size() / 3) masks[i] = image.alpha;
    anyNoData |= noData[i] || !masks[i].empty();
  }
  set = TileSet{};  // the alpha needs none of the downloads but the masks
  if (call.request->alpha && anyNoData && result.outcome.eventResult == 0 &&
      result.outcome.hasImage) {
    RunAlphaPass(call, noData, masks);
  }
}

}  // namespace

RectangleRenderer::RectangleRenderer(const host::PluginLibrary& plugin, const TileSource& source)
    : plugin_(plugin), source_(source) {
  plugin_.DataSetDownloadCallback(&OnDownload, nullptr);
  plugin_.DataSetEventCallback(&OnEvent, nullptr);
}

RectangleRenderer::~RectangleRenderer() {
  plugin_.DataSetDownloadCallback(nullptr, nullptr);
  plugin_.DataSetEventCallback(nullptr, nullptr);
}

bool RectangleRenderer::InitLayer(const std::u16string& kindName, std::int32_t layerId) const {
  return plugin_.DataInitLayer(kindName.c_str(), layerId);
}

RectangleImage RectangleRenderer::Render(const RectangleRequest& request,
                                         FetchProgress* progress) const {
  RectangleImage result;
  Drive(request, progress, result);
  result.result = JudgeRequest(request, result);
  return result;
}

void RectangleRenderer::Drive(const RectangleRequest& request, FetchProgress* progress,
                              RectangleImage& result) const {
  Call call;
  call.request = &request;
  call.result = &result;
  const DataRequestRecord head = MakeRequestHead(request.layerId, request.zoom, request.centres,
                                                 request.width, request.height);
  {
    CallScope scope(&call);
    result.outcome.requestResult = plugin_.DataRequest(&head);
  }
  result.outcome.urls = call.urls;
  if (!call.accepted) return;
  // Never from inside DownloadCallback; as the viewer does, on a thread of
  // their own, unless the caller's thread is to run them.
  if (request.batchOnCaller) {
    RunBatch(call, source_, progress);
    return;
  }
  std::exception_ptr failure;
  std::thread batch([&] {
    try {
      RunBatch(call, source_, progress);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  batch.join();
  if (failure) std::rethrow_exception(failure);
}

Survey RectangleRenderer::SurveyRequest(const DataRequestRecord& head) const {
  RectangleRequest request;  // no cap: a survey counts what the plug-in names
  request.maxTiles = static_cast<std::size_t>(-1);
  RectangleImage scratch;
  Call call;
  call.request = &request;
  call.result = &scratch;
  call.listOnly = true;
  Survey survey;
  {
    CallScope scope(&call);
    survey.requestResult = plugin_.DataRequest(&head);
  }
  survey.named = call.urlCount > 0 && !call.urls.empty();
  if (call.urlCount > 0 && call.urls.empty()) survey.refusal = scratch.outcome.refusal;
  survey.urls = std::move(call.urls);
  return survey;
}

}  // namespace velkor::host
