#include "fake_host.h"

namespace velkor::testing {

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

void FakeHost::Clear() {
  const std::lock_guard<std::mutex> guard(mutex_);
  batches_.clear();
  events_.clear();
}

std::int32_t FakeHost::OnDownload(DataRequestRecord* request, OnDownloadCompleteFn completion,
                                  void* userData) {
  auto* host = static_cast<FakeHost*>(userData);
  Batch batch;
  batch.request = *request;
  batch.completion = completion;
  for (std::int32_t i = 0; i < request->urlCount; ++i)
    batch.urls.emplace_back(request->urlArray[i]);
  if (host->keepRecords) {
    const std::lock_guard<std::mutex> guard(host->mutex_);
    host->batches_.push_back(batch);
  }
  if (host->onBatch) host->onBatch(batch);
  return host->acceptBatches;
}

std::int32_t FakeHost::OnEvent(std::int32_t result, DataRequestRecord* request, ImageBuffer* image,
                               void* userData) {
  auto* host = static_cast<FakeHost*>(userData);
  Event event;
  event.result = result;
  event.request = request;
  event.image = *image;
  if (image->data != nullptr) event.pixels.assign(image->data, image->data + image->size);
  if (host->onEvent) host->onEvent(event);
  if (host->keepRecords) {
    const std::lock_guard<std::mutex> guard(host->mutex_);
    host->events_.push_back(std::move(event));
  }
  return 0;
}

}  // namespace velkor::testing
