#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/velkor_data.h"
#include "plugin_library.h"

namespace velkor::host {

// What the host keeps of one batch. The plug-in frees the record's URL array
// and texts as soon as DownloadCallback returns, so everything is copied.
struct Batch {
  DataRequestRecord request;  // the 80 bytes as received; urlArray cleared
  std::vector<std::u16string> urls;
  OnDownloadCompleteFn completion = nullptr;
};

// One EventCallback call, copied for the same reason.
struct Event {
  std::int32_t result = 0;
  const DataRequestRecord* request = nullptr;
  ImageBuffer image{};  // the fields as received; data cleared
  std::vector<std::uint8_t> pixels;
};

// The viewer's side of the boundary: registers both callbacks with itself as
// the user value while it lives and records what the plug-in hands over.
// Thread-safe: the plug-in may call back on any thread.
class FakeHost {
 public:
  explicit FakeHost(const PluginLibrary& plugin);
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;
  ~FakeHost();

  // What DownloadCallback answers; 1 unless set.
  void SetAccept(std::int32_t accepted);
  // Called inside DownloadCallback, before it returns, e.g. to complete the
  // batch at once.
  void SetOnBatch(std::function<void(const Batch&)> onBatch);

  std::vector<Batch> TakeBatches();
  std::vector<Event> TakeEvents();
  // Callback calls whose user value was not this host's.
  int foreignUserData() const;

 private:
  static std::int32_t VELKOR_CDECL OnDownload(DataRequestRecord* request,
                                              OnDownloadCompleteFn completion, void* userData);
  static std::int32_t VELKOR_CDECL OnEvent(std::int32_t result, DataRequestRecord* request,
                                           ImageBuffer* image, void* userData);
  static FakeHost* FromUserData(void* userData);

  const PluginLibrary& plugin_;
  mutable std::mutex mutex_;
  std::int32_t accepted_ = 1;
  std::function<void(const Batch&)> onBatch_;
  std::vector<Batch> batches_;
  std::vector<Event> events_;
};

}  // namespace velkor::host
