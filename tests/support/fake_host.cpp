/*
 * Records what a plug-in passes to its two callbacks, static functions that find their host
 * through the user value. Installing hands over the host's own address; each callback looks that
 * address up among the living hosts, copies its arguments, runs the hook and keeps the copy until
 * it is read, taken or cleared. One mutex guards the list of hosts and another in each host guards
 * its records. Hooks and settings are read without a lock, so set them before callbacks can arrive
 * on another thread.
 */
#include "fake_host.h"

#include <algorithm>
#include <atomic>

#include "host_common/plugin_library.h"

namespace velkor::testing {

namespace {

// The hosts alive now, to check a user value without following it.
std::mutex registryMutex;
// Built at first use, so even a host constructed during static initialization finds it ready.
// Callers hold registryMutex.
std::vector<const FakeHost*>& LivingHosts() {
  static std::vector<const FakeHost*> hosts;
  return hosts;
}
std::atomic<int> foreignCalls{0};

}  // namespace

FakeHost::FakeHost() {
  const std::lock_guard<std::mutex> guard(registryMutex);
  LivingHosts().push_back(this);
}

FakeHost::FakeHost(const host::PluginLibrary& plugin) : FakeHost() {
  plugin_ = &plugin;
  Install(plugin.DataSetDownloadCallback, plugin.DataSetEventCallback);
}

FakeHost::~FakeHost() {
  // plugin_ is set only by the constructor that takes a library. After a direct Install, whoever
  // called it has to switch the callbacks off.
  if (plugin_ != nullptr && plugin_->DataSetDownloadCallback != nullptr) {
    plugin_->DataSetDownloadCallback(nullptr, nullptr);
    plugin_->DataSetEventCallback(nullptr, nullptr);
  }
  const std::lock_guard<std::mutex> guard(registryMutex);
  auto& hosts = LivingHosts();
  hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
}

void FakeHost::Install(DataSetDownloadCallbackFn setDownload, DataSetEventCallbackFn setEvent) {
  setDownload(&FakeHost::OnDownload, this);
  setEvent(&FakeHost::OnEvent, this);
}

std::vector<FakeHost::Batch> FakeHost::Batches() const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return batches_;
}

std::vector<FakeHost::Event> FakeHost::Events() const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return events_;
}

std::vector<FakeHost::Batch> FakeHost::TakeBatches() {
  const std::lock_guard<std::mutex> guard(mutex_);
  std::vector<Batch> taken = std::move(batches_);
  // A moved-from vector has no promised content, so it is emptied before new batches are added.
  batches_.clear();
  return taken;
}

std::vector<FakeHost::Event> FakeHost::TakeEvents() {
  const std::lock_guard<std::mutex> guard(mutex_);
  std::vector<Event> taken = std::move(events_);
  events_.clear();
  return taken;
}

void FakeHost::Clear() {
  const std::lock_guard<std::mutex> guard(mutex_);
  batches_.clear();
  events_.clear();
}

int FakeHost::ForeignUserData() { return foreignCalls; }

FakeHost* FakeHost::FromUserData(void* userData) {
  const std::lock_guard<std::mutex> guard(registryMutex);
  const auto& hosts = LivingHosts();
  // Only addresses are compared; null counts as foreign too. The lock ends with this lookup, so a
  // host must outlive callbacks still running in it.
  if (std::find(hosts.begin(), hosts.end(), userData) == hosts.end()) {
    ++foreignCalls;
    return nullptr;
  }
  return static_cast<FakeHost*>(userData);
}

std::int32_t FakeHost::OnDownload(DataRequestRecord* request, OnDownloadCompleteFn completion,
                                  void* userData) {
  FakeHost* host = FromUserData(userData);
  if (host == nullptr || request == nullptr) return 0;
  Batch batch;
  batch.request = *request;
  batch.completion = completion;
  for (std::int32_t i = 0; i < request->urlCount; ++i)
    batch.urls.emplace_back(request->urlArray[i]);
  // Stored before the hook runs, so a hook that calls Batches() already sees this batch.
  if (host->keepRecords) {
    const std::lock_guard<std::mutex> guard(host->mutex_);
    host->batches_.push_back(batch);
  }
  // Outside the lock: the plug-in may call OnEvent from inside this.
  if (host->onBatch) host->onBatch(batch);
  return host->acceptBatches;
}

std::int32_t FakeHost::OnEvent(std::int32_t result, DataRequestRecord* request, ImageBuffer* image,
                               void* userData) {
  FakeHost* host = FromUserData(userData);
  if (host == nullptr) return 0;
  Event event;
  event.result = result;
  event.request = request;
  if (image != nullptr) {
    event.image = *image;
    if (image->data != nullptr) event.pixels.assign(image->data, image->data + image->size);
  }
  // The hook comes first here because storing moves the event away. It also runs unlocked, so it
  // may read the records.
  if (host->onEvent) host->onEvent(event);
  if (host->keepRecords) {
    const std::lock_guard<std::mutex> guard(host->mutex_);
    host->events_.push_back(std::move(event));
  }
  return 0;
}

}  // namespace velkor::testing
