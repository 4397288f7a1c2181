#pragma once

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
  LayerFactory() = default;
  LayerFactory(const LayerFactory&) = delete;
  LayerFactory& operator=(const LayerFactory&) = delete;
  // Deletes every layer once, in ascending order of kind name.
  ~LayerFactory();

  // The layer serving name (lower-cased), created and Init-ed on first use;
  // null if no layer serves it, leaving no trace. Caller holds the state lock.
  DataSrcLayer* GetOrCreate(const std::u16string& name);

 private:
  std::map<std::u16string, std::unique_ptr<DataSrcLayer>> layers;
};

}  // namespace velkor
