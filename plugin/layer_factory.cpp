#include "plugin/layer_factory.h"

#include <utility>

#include "layers/velkor_data_src_layer.h"

namespace velkor {

std::unique_ptr<DataSrcLayer> LayerFactory::MakeProviderLayer() {
  return std::make_unique<VelkorDataSrcLayer>();
}

LayerFactory::LayerFactory(LayerMaker makeLayer) : makeLayer(std::move(makeLayer)) {}

LayerFactory::~LayerFactory() {
  // std::map's own destructor frees its nodes in an unspecified order.
  for (auto& entry : layers) entry.second.reset();
}

DataSrcLayer* LayerFactory::GetOrCreate(const std::u16string& name) {
  const auto found = layers.find(name);
  if (found != layers.end()) return found->second.get();

  std::unique_ptr<DataSrcLayer> layer = makeLayer();
  // A rejected name leaves no trace: its layer goes at once.
  if (!layer->Init(name)) return nullptr;
  DataSrcLayer* const created = layer.get();
  layers.emplace(name, std::move(layer));
  return created;
}

}  // namespace velkor
