#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/velkor_data.h"

namespace velkor::host {
class PluginLibrary;
}

namespace velkor::testing {

// A host as the viewer is one: it copies what the plug-in hands it before the
// callback returns (the plug-in frees it right after), and records it.
// Callbacks may arrive on any thread; the records are guarded. It checks the
// user value every callback brings back against the hosts that live.
class FakeHost {
 public:
  // One DownloadCallback call, copied.
  struct Batch {
    DataRequestRecord request{};  // the 80 bytes as received (urlArray dangles later)
    std::vector<std::u16string> urls;
    OnDownloadCompleteFn completion = nullptr;
  };
  // One EventCallback call, copied.
  struct Event {
    std::int32_t result = 0;
    DataRequestRecord* request = nullptr;
    ImageBuffer image{};  // the fields as received (data dangles later)
    std::vector<std::uint8_t> pixels;
  };

  // Installs nothing: see Install.
  FakeHost();
  // Registers both callbacks of the loaded plug-in with this host as user
  // value, and switches them off again when it goes.
  explicit FakeHost(const host::PluginLibrary& plugin);
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;
  ~FakeHost();

  // Registers both callbacks of a plug-in with this host as user value.
  void Install(DataSetDownloadCallbackFn setDownload, DataSetEventCallbackFn setEvent);

  // What DownloadCallback answers; non-zero accepts the batch.
  std::int32_t acceptBatches = 1;
  // Runs inside DownloadCallback after the batch was copied, e.g. to complete
  // it before returning.
  std::function<void(const Batch&)> onBatch;
  // Runs inside EventCallback after the event was copied.
  std::function<void(const Event&)> onEvent;
  // false: batches and events go to the hooks only, so that a long run does
  // not keep every image it was sent.
  bool keepRecords = true;

  std::vector<Batch> Batches() const;
  std::vector<Event> Events() const;
  // The records so far, which are then forgotten.
  std::vector<Batch> TakeBatches();
  std::vector<Event> TakeEvents();
  void Clear();

  // Callbacks, by any host of the process, whose user value was no living
  // host: the plug-in passed back something it was not given.
  static int ForeignUserData();

  static std::int32_t VELKOR_CDECL OnDownload(DataRequestRecord* request,
                                              OnDownloadCompleteFn completion, void* userData);
  static std::int32_t VELKOR_CDECL OnEvent(std::int32_t result, DataRequestRecord* request,
                                           ImageBuffer* image, void* userData);

 private:
  static FakeHost* FromUserData(void* userData);

  const host::PluginLibrary* plugin_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Batch> batches_;
  std::vector<Event> events_;
};

}  // namespace velkor::testing
