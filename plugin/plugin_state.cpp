#include "plugin/plugin_state.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace velkor {

namespace {

// DataRequest copies the head and never reads past it: the host may pass a
// record of the bare head.
constexpr std::size_t kRequestHeadBytes = offsetof(DataRequestRecord, urlArray);

}  // namespace

// Members come up registry, factory (empty), lock; the callbacks are cleared
// and the factory created only then.
PluginState::PluginState(LayerFactory::LayerMaker makeLayer) {
  eventCallback.store(nullptr);
  eventUserData.store(nullptr);
  downloadCallback.store(nullptr);
  downloadUserData.store(nullptr);
  factory = std::make_unique<LayerFactory>(std::move(makeLayer));
}

// The registry does not own; the factory deletes the layers; the lock goes last.
PluginState::~PluginState() {
  registry.clear();
  factory.reset();
}

void PluginState::SetDownloadCallback(DownloadCallback callback, void* userData) {
  downloadUserData.store(userData, std::memory_order_relaxed);
  downloadCallback.store(callback, std::memory_order_release);
}

void PluginState::SetEventCallback(EventCallback callback, void* userData) {
  eventUserData.store(userData, std::memory_order_relaxed);
  eventCallback.store(callback, std::memory_order_release);
}

DataSrcLayer* PluginState::FindLayer(std::int32_t layerId) {
  const std::lock_guard<std::mutex> guard(lock);
  const auto found = registry.find(layerId);
  return found == registry.end() ? nullptr : found->second;
}

std::int32_t PluginState::Request(const DataRequestRecord* request,
                                  OnDownloadCompleteFn completion) {
  if (request == nullptr) return VELKOR_NO_DATA;
  if (downloadCallback.load(std::memory_order_acquire) == nullptr) return VELKOR_NOT_SENT;
  DataSrcLayer* const layer = FindLayer(request->layerId);
  if (layer == nullptr) return VELKOR_FAILED;

  // The layer and the host see only this copy; the host's record stays as it was.
  DataRequestRecord extended;
  std::memcpy(&extended, request, kRequestHeadBytes);
  extended.urlArray = nullptr;
  extended.urlCount = 0;
  extended.extensionWord1 = 1;
  extended.extensionWord2 = 2;

  UrlList urls;
  std::int32_t result = layer->GetUrls(&extended, &urls);

  // The texts are handed over in place; only the pointer array is new.
  const auto pointers = std::make_unique<const char16_t*[]>(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) pointers[i] = urls[i].c_str();
  extended.urlArray = pointers.get();
  extended.urlCount = static_cast<std::int32_t>(urls.size());

  if (result == VELKOR_URLS_READY) {
    // Read afresh: a host that switched the callback off while the layer
    // worked gets no batch, and hears the code of a request without one.
    const DownloadCallback callback = downloadCallback.load(std::memory_order_acquire);
    void* const userData = downloadUserData.load(std::memory_order_relaxed);
    if (callback == nullptr || callback(&extended, completion, userData) == 0) {
      result = VELKOR_NOT_SENT;
    }
  }
  return result;
}

void PluginState::Complete(std::int32_t status, DataRequestRecord* request) {
  if (request == nullptr) return;
  ImageBuffer image{};

  if (status != VELKOR_OK) {
    Report(status, request, &image);
    return;
  }

  DataSrcLayer* const layer = FindLayer(request->layerId);
  if (layer == nullptr) return;

  std::int32_t result = VELKOR_OK;
  try {
    result = layer->BuildImage(request, &image);
  } catch (...) {
    // Out of memory, above all. The host still hears of its batch: as a
    // failure, with no image.
    delete[] image.data;
    image = ImageBuffer{};
    result = VELKOR_FAILED;
  }

  // Frees the pixels after the host returns, also if the callback throws.
  const std::unique_ptr<std::uint8_t[]> pixels(image.data);
  Report(result, request, &image);
}

void PluginState::Report(std::int32_t result, DataRequestRecord* request, ImageBuffer* image) {
  const EventCallback callback = eventCallback.load(std::memory_order_acquire);
  void* const userData = eventUserData.load(std::memory_order_relaxed);
  if (callback != nullptr) callback(result, request, image, userData);
}

bool PluginState::InitLayer(const std::u16string& lowerCaseName, std::int32_t layerId) {
  const std::lock_guard<std::mutex> guard(lock);
  DataSrcLayer* const layer = factory->GetOrCreate(lowerCaseName);
  if (layer == nullptr) return false;
  registry[layerId] = layer;
  return true;
}

}  // namespace velkor
