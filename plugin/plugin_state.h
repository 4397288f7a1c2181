#pragma once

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
// first request and leaves them alone while requests are in flight.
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

  EventCallback eventCallback;
  void* eventUserData;
  DownloadCallback downloadCallback;
  void* downloadUserData;
  std::map<std::int32_t, DataSrcLayer*> registry;  // not owning
  std::unique_ptr<LayerFactory> factory;
  std::mutex lock;
};

}  // namespace velkor
