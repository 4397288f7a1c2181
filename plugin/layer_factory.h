#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "layers/data_src_layer.h"

namespace velkor {

// Creates the provider's layers on demand, one per distinct lower-cased kind
// name, and owns them until unload. A layer never moves or disappears before
// then, so pointers to it stay valid without a lock.
class LayerFactory {
 public:
  // Makes the layer that a new name is offered to. The library only ever
  // makes the provider's layer; tests hand in layers that count their Init
  // calls and their deletion.
  using LayerMaker = std::function<std::unique_ptr<DataSrcLayer>()>;
  static std::unique_ptr<DataSrcLayer> MakeProviderLayer();

  explicit LayerFactory(LayerMaker makeLayer = MakeProviderLayer);
  LayerFactory(const LayerFactory&) = delete;
  LayerFactory& operator=(const LayerFactory&) = delete;
  // Deletes every layer once, in ascending order of kind name.
  ~LayerFactory();

  // The layer serving name (lower-cased), created and Init-ed on first use;
  // null if no layer serves it, leaving no trace. Caller holds the state lock.
  DataSrcLayer* GetOrCreate(const std::u16string& name);

 private:
  LayerMaker makeLayer;
  std::map<std::u16string, std::unique_ptr<DataSrcLayer>> layers;
};

}  // namespace velkor
