/*
 * Runs the plug-in's data requests one at a time and gathers what came of each. DataRequest leads
 * back into AcceptBatch, which copies the URLs and starts a worker thread; the worker fetches the
 * tiles and calls the plug-in's completion, and an image the plug-in reports is copied in
 * ReceiveEvent. Request joins the worker before it takes the outcome. A survey stops after the
 * URLs are read and starts no worker. mutex_ guards outcome_ and survey_, while batch_ exists from
 * before the worker starts until it has been joined.
 */
#include "render/session/host_session.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "render/session/plugin_loader.h"
#include "render/sources/progress_line.h"
#include "render/sources/synthetic_imagery.h"
#include "render/sources/tile_source.h"

namespace velkor::render {

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Far longer than any URL of the provider's grid; a text without its end
// within this is not a URL to follow.
constexpr std::size_t kMaxUrlUnits = 2048;

// The URL as bytes for libcurl, if it is plain printable ASCII: nothing that
// could smuggle a space, a line break or a second request into a transfer.
bool UrlToAscii(const char16_t* text, std::string& out) {
  out.clear();
  if (text == nullptr) return false;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    // 2048 units followed by the terminator pass; a character at index 2048 ends the check. The
    // bounds also leave out the space (0x20) and DEL (0x7F).
    if (i == kMaxUrlUnits || text[i] <= 0x20 || text[i] >= 0x7F) return false;
    out.push_back(static_cast<char>(text[i]));
  }
  return !out.empty();
}

}  // namespace

HostSession::HostSession(const host::PluginLibrary& plugin, const TileSource& source,
                         ProgressLine& progress, std::size_t maxTiles, bool allowMissing)
    : plugin_(plugin),
      source_(source),
      progress_(progress),
      maxTiles_(maxTiles),
      allowMissing_(allowMissing) {
  plugin_.DataSetDownloadCallback(&HostSession::OnDownload, this);
  plugin_.DataSetEventCallback(&HostSession::OnEvent, this);
}

HostSession::~HostSession() {
  // The worker uses this session and calls the plug-in, so it must end before the callbacks are
  // taken back.
  if (worker_.joinable()) worker_.join();
  plugin_.DataSetDownloadCallback(nullptr, nullptr);
  plugin_.DataSetEventCallback(nullptr, nullptr);
}

bool HostSession::InitLayer(const std::u16string& kindName, std::int32_t layerId) {
  return plugin_.DataInitLayer(kindName.c_str(), layerId);
}

BatchOutcome HostSession::Request(const DataRequestRecord& head) {
  {
    // Released before DataRequest, since both callbacks lock mutex_: one that ran on this thread
    // would wait for itself.
    std::lock_guard<std::mutex> hold(mutex_);
    outcome_ = BatchOutcome{};
  }
  const std::int32_t result = plugin_.DataRequest(&head);
  if (worker_.joinable()) worker_.join();
  // Not before the join: the worker reads the batch, and the completion is given a pointer to its
  // record.
  batch_.reset();
  std::lock_guard<std::mutex> hold(mutex_);
  outcome_.requestResult = result;
  return std::move(outcome_);
}

Survey HostSession::SurveyRequest(const DataRequestRecord& head) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Makes AcceptBatch record the URLs and return 0, so there is no worker to join below.
    surveying_ = true;
    survey_ = Survey{};
  }
  const std::int32_t result = plugin_.DataRequest(&head);
  std::lock_guard<std::mutex> hold(mutex_);
  surveying_ = false;
  survey_.requestResult = result;
  return std::move(survey_);
}

std::int32_t VELKOR_CDECL HostSession::OnDownload(DataRequestRecord* request,
                                                  OnDownloadCompleteFn completion, void* userData) {
  // Called from inside the plug-in: nothing may escape.
  try {
    if (request == nullptr || completion == nullptr || userData == nullptr) return 0;
    return static_cast<HostSession*>(userData)->AcceptBatch(*request, completion);
  } catch (...) {
    return 0;
  }
}

std::int32_t VELKOR_CDECL HostSession::OnEvent(std::int32_t result, DataRequestRecord* request,
                                               ImageBuffer* image, void* userData) {
  if (userData == nullptr) return 0;
  auto* self = static_cast<HostSession*>(userData);
  try {
    self->ReceiveEvent(result, request, image);
  } catch (...) {
    // Out of memory for the copy: the tool sees an event without its image.
  }
  return 0;
}

// Returns 1 once a worker has the batch and will call completion; 0 means that nothing was started
// and, outside a survey, refusal says why.
std::int32_t HostSession::AcceptBatch(const DataRequestRecord& request,
                                      OnDownloadCompleteFn completion) {
  std::lock_guard<std::mutex> hold(mutex_);
  // One batch at a time; the tool never asks for a second one meanwhile.
  if (worker_.joinable()) {
    outcome_.refusal = "a batch is already running";
    return 0;
  }
  const std::int32_t count = request.urlCount;
  if (surveying_) {
    survey_.named = count > 0 && request.urlArray != nullptr;
    for (std::int32_t i = 0; survey_.named && i < count; ++i) {
      survey_.urls.emplace_back();
      if (!UrlToAscii(request.urlArray[i], survey_.urls.back())) {
        survey_.refusal = "the plug-in named a URL that is not plain ASCII (number " +
                          std::to_string(i + 1) + ")";
        // Drops the entry that failed, leaving the URLs before it; the message counts from 1, so
        // index 4 is number 5.
        survey_.urls.pop_back();
        break;
      }
    }
    return 0;
  }
  // Stored ahead of the checks, so that a refused request still shows how many tiles it wanted.
  outcome_.tileCount = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (count <= 0 || request.urlArray == nullptr) {
    outcome_.refusal = "the plug-in named no URL";
    return 0;
  }
  if (static_cast<std::size_t>(count) > maxTiles_) {
    outcome_.tooManyTiles = true;
    outcome_.refusal = "the request needs " + std::to_string(count) + " tiles, more than " +
                       std::to_string(maxTiles_) + " (--max-tiles)";
    return 0;
  }

  // Everything the batch needs, copied now: the record, the array and the
  // texts are freed as soon as this returns.
  auto batch = std::make_unique<Batch>();
  std::memcpy(&batch->record, &request, sizeof batch->record);
  batch->record.images = nullptr;
  batch->record.imageCount = 0;
  batch->urls.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    if (!UrlToAscii(request.urlArray[i], batch->urls[i])) {
      outcome_.refusal =
          "the plug-in named a URL that is not plain ASCII (number " + std::to_string(i + 1) + ")";
      return 0;
    }
  }
  batch->completion = completion;
  // Stored just before the thread starts, because RunBatch dereferences batch_ at once; a batch
  // refused above is freed on return and leaves batch_ empty.
  batch_ = std::move(batch);
  worker_ = std::thread(&HostSession::RunBatch, this);
  return 1;
}

void HostSession::RunBatch() {
  Batch& batch = *batch_;
  std::string error;
  std::int32_t status = kStatusHostFault;
  try {
    status = FetchAndDecode(error);
  } catch (const std::exception& e) {
    error = std::string("the download thread failed: ") + e.what();
  }
  progress_.Finish();
  if (status != VELKOR_OK) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      outcome_.hostError = error;
    }
    // The completion is called after a failure as well, with the status and no images.
    batch.record.images = nullptr;
    batch.record.imageCount = 0;
  }
  // The plug-in's completion, on the thread that finished the downloads.
  const auto start = std::chrono::steady_clock::now();
  // Called without mutex_ held, because the plug-in may raise OnEvent from inside it. The time
  // measured then includes copying the image.
  batch.completion(status, &batch.record);
  const double seconds = SecondsSince(start);
  std::lock_guard<std::mutex> hold(mutex_);
  outcome_.composeSeconds = seconds;
  outcome_.urls = batch.urls;
}

// Returns the status for the plug-in's completion, with the reason for a failure in error. The
// buffers stay in the batch, as the image records hold bare pointers into them.
std::int32_t HostSession::FetchAndDecode(std::string& error) {
  Batch& batch = *batch_;
  const std::size_t n = batch.urls.size();
  progress_.Start(n);
  const auto start = std::chrono::steady_clock::now();
  const bool sourceOk = source_.Fetch(batch.urls, batch.tiles, error, progress_);
  const double downloadSeconds = SecondsSince(start);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    outcome_.downloadSeconds = downloadSeconds;
  }
  if (!sourceOk) return kStatusDownloadFailed;
  // Tiles and URLs are matched by index from here on, so the counts must agree.
  if (batch.tiles.size() != n) {
    error = "the tile source answered " + std::to_string(batch.tiles.size()) + " of " +
            std::to_string(n) + " URLs";
    return kStatusHostFault;
  }
  const FetchSummary summary = SettleTiles(batch.urls, batch.tiles, allowMissing_);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    outcome_.fetch = summary;
    // Filled in before the verdict, so that a failed outcome still tells which tiles were missing.
    // decodeSeconds adds up the tiles' own times, which can exceed the elapsed time if they were
    // decoded in parallel.
    outcome_.tileMissing.assign(n, false);
    outcome_.decodeSeconds = 0;
    for (std::size_t i = 0; i < n; ++i) {
      outcome_.tileMissing[i] = batch.tiles[i].state != TileState::Here;
      outcome_.decodeSeconds += batch.tiles[i].decodeSeconds;
    }
  }
  if (Failed(summary)) {
    error = FailureLine(summary);
    return kStatusDownloadFailed;
  }

  // Records 0..N-1: the decoded tiles; N..2N-1: the raw files, same order.
  batch.images.assign(2 * n, ImageBuffer{});
  for (std::size_t i = 0; i < n; ++i) {
    FetchedTile& fetched = batch.tiles[i];
    if (fetched.state != TileState::Here) {
      // Reached where Failed let the gap pass: a white tile takes its place, so that every URL
      // keeps a decoded record.
      fetched.image.width = kTileSizePx;
      fetched.image.height = kTileSizePx;
      fetched.image.pixels.assign(std::size_t{3} * kTileSizePx * kTileSizePx, 0xFF);
      fetched.file.clear();
    }
    // With three URLs, the second one's pixels go to record 1 and its raw file to record 4.
    ImageBuffer& tile = batch.images[i];
    tile.data = fetched.image.pixels.data();
    tile.size = static_cast<std::uint32_t>(fetched.image.pixels.size());
    tile.width = fetched.image.width;
    tile.height = fetched.image.height;
    tile.bytesPerPixel = 3;
    // A missing tile has no file: the plug-in takes nothing for a placeholder.
    ImageBuffer& raw = batch.images[n + i];
    raw.data = fetched.file.empty() ? nullptr : fetched.file.data();
    raw.size = static_cast<std::uint32_t>(fetched.file.size());
  }
  batch.record.images = batch.images.data();
  batch.record.imageCount = static_cast<std::int32_t>(2 * n);
  return VELKOR_OK;
}

void HostSession::ReceiveEvent(std::int32_t result, const DataRequestRecord* request,
                               const ImageBuffer* image) {
  std::lock_guard<std::mutex> hold(mutex_);
  outcome_.eventSeen = true;
  outcome_.eventResult = result;
  // Compares addresses only, to tell whether the plug-in handed back the very record that its
  // completion was given.
  outcome_.sameRequestPointer = batch_ != nullptr && request == &batch_->record;
  if (image != nullptr) {
    outcome_.imageFields = *image;
    // The copied fields keep the size and dimensions but not the pointer, which would outlive the
    // plug-in's buffer.
    outcome_.imageFields.data = nullptr;
    // The pixels are the plug-in's and go when this returns.
    if (image->data != nullptr && image->size > 0) {
      outcome_.pixels.assign(image->data, image->data + image->size);
      outcome_.hasImage = true;
    }
  }
}

}  // namespace velkor::render
