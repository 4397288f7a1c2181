#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "layers/data_src_layer.h"
#include "plugin/layer_factory.h"
#include "plugin/velkor_data.h"

namespace velkor {

// The dispatcher: the host's callbacks, its layer ids and the layers behind
// them. One instance serves the library (see library_objects.cpp); tests
// build their own.
//
// Threads: the lock guards registry and factory only, and is held for map
// lookups and layer registration, never while a layer works or a host
// callback runs; the host may call back in from inside a callback. The
// callback fields are read without the lock: the host sets them before its
// first request and leaves them alone while requests are in flight. Should it
// switch one off all the same, each call reads a callback once into a local
// and calls what it checked, never a null pointer.
class PluginState {
 public:
  // makeLayer goes to the factory; only tests pass anything but the default.
  explicit PluginState(LayerFactory::LayerMaker makeLayer = LayerFactory::MakeProviderLayer);
  PluginState(const PluginState&) = delete;
  PluginState& operator=(const PluginState&) = delete;
  ~PluginState();

  void SetDownloadCallback(DownloadCallback callback, void* userData);
  void SetEventCallback(EventCallback callback, void* userData);

  // The export DataRequest; completion is what the host is told to call back.
  // A VelkorResult, or the layer's own code. Runs out of memory by throwing.
  std::int32_t Request(const DataRequestRecord* request, OnDownloadCompleteFn completion);

  // OnDownloadComplete. When the layer runs out of memory the host is told
  // VELKOR_FAILED with an empty image.
  void Complete(std::int32_t status, DataRequestRecord* request);

  // DataInitLayer, with the name already lower-cased.
  bool InitLayer(const std::u16string& lowerCaseName, std::int32_t layerId);

 private:
  // The layer registered under id, or null. Takes the lock.
  DataSrcLayer* FindLayer(std::int32_t layerId);
  // Hands result and image to the EventCallback, if one is set.
  void Report(std::int32_t result, DataRequestRecord* request, ImageBuffer* image);

  // A callback is stored after its user value and loaded before it, so that a
  // caller that sees a new callback also sees the user value set with it.
  std::atomic<EventCallback> eventCallback;
  std::atomic<void*> eventUserData;
  std::atomic<DownloadCallback> downloadCallback;
  std::atomic<void*> downloadUserData;
  std::map<std::int32_t, DataSrcLayer*> registry;  // not owning
  std::unique_ptr<LayerFactory> factory;
  std::mutex lock;
};

}  // namespace velkor
