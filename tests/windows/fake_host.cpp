/*
 * Plays the one host registered with the plug-in and records its callbacks. Each callback compares
 * its user value with the registered host, copies the arguments and appends them under the host's
 * mutex, where the Take calls collect them. Only one host may live at a time: a second takes over
 * the registration, and either one's destructor clears it.
 */
#include "fake_host.h"

#include <atomic>
#include <cstring>

namespace velkor::host {

namespace {

// The host that registered the callbacks last, to check the user value the
// plug-in passes back without trusting it.
std::atomic<FakeHost*> registeredHost{nullptr};
std::atomic<int> foreignCalls{0};

}  // namespace

FakeHost::FakeHost(const PluginLibrary& plugin) : plugin_(plugin) {
  // Set before the callbacks are registered, so that even an immediate call passes the check. The
  // foreign count starts again with each host.
  registeredHost = this;
  foreignCalls = 0;
  plugin_.DataSetDownloadCallback(&FakeHost::OnDownload, this);
  plugin_.DataSetEventCallback(&FakeHost::OnEvent, this);
}

FakeHost::~FakeHost() {
  plugin_.DataSetDownloadCallback(nullptr, nullptr);
  plugin_.DataSetEventCallback(nullptr, nullptr);
  registeredHost = nullptr;
}

void FakeHost::SetAccept(std::int32_t accepted) {
  const std::lock_guard<std::mutex> guard(mutex_);
  accepted_ = accepted;
}

void FakeHost::SetOnBatch(std::function<void(const Batch&)> onBatch) {
  const std::lock_guard<std::mutex> guard(mutex_);
  onBatch_ = std::move(onBatch);
}

std::vector<Batch> FakeHost::TakeBatches() {
  const std::lock_guard<std::mutex> guard(mutex_);
  return std::move(batches_);
}

std::vector<Event> FakeHost::TakeEvents() {
  const std::lock_guard<std::mutex> guard(mutex_);
  return std::move(events_);
}

int FakeHost::foreignUserData() const { return foreignCalls; }

FakeHost* FakeHost::FromUserData(void* userData) {
  FakeHost* host = registeredHost;
  // With no host registered, a null value compares equal and null is returned without being
  // counted; both callbacks test for it.
  if (userData != host) {
    ++foreignCalls;
    return nullptr;
  }
  return host;
}

std::int32_t VELKOR_CDECL FakeHost::OnDownload(DataRequestRecord* request,
                                               OnDownloadCompleteFn completion, void* userData) {
  FakeHost* host = FromUserData(userData);
  if (host == nullptr || request == nullptr) return 0;
  Batch batch;
  std::memcpy(&batch.request, request, sizeof batch.request);
  // The copied address would outlive the plug-in's array, so it is cleared; the loop reads the
  // original record.
  batch.request.urlArray = nullptr;
  for (std::int32_t i = 0; i < request->urlCount; ++i) {
    batch.urls.emplace_back(request->urlArray[i]);
  }
  batch.completion = completion;

  std::function<void(const Batch&)> onBatch;
  std::int32_t accepted = 0;
  {
    // Hook and answer are copied together, so the setters may be called meanwhile, even from the
    // hook. A SetAccept inside the hook applies from the next batch.
    const std::lock_guard<std::mutex> guard(host->mutex_);
    onBatch = host->onBatch_;
    accepted = host->accepted_;
  }
  // Outside the lock: the plug-in calls OnEvent from inside this.
  if (onBatch) onBatch(batch);
  const std::lock_guard<std::mutex> guard(host->mutex_);
  // Stored after the hook: TakeBatches inside it does not return this batch, and a completion made
  // there records its event first.
  host->batches_.push_back(std::move(batch));
  return accepted;
}

std::int32_t VELKOR_CDECL FakeHost::OnEvent(std::int32_t result, DataRequestRecord* request,
                                            ImageBuffer* image, void* userData) {
  FakeHost* host = FromUserData(userData);
  if (host == nullptr) return 0;
  Event event;
  event.result = result;
  event.request = request;
  if (image != nullptr) {
    event.image = *image;
    // With null data, pixels stays empty whatever size says.
    if (image->data != nullptr) event.pixels.assign(image->data, image->data + image->size);
    event.image.data = nullptr;
  }
  const std::lock_guard<std::mutex> guard(host->mutex_);
  host->events_.push_back(std::move(event));
  return 0;
}

}  // namespace velkor::host
