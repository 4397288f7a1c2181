#pragma once

#include <cstdint>
#include <string>

#include "layers/data_src_layer.h"
#include "layers/layer_kind.h"

namespace velkor {

// The provider's layer, one per kind. The tiled work goes to a OneZoneLayer
// over a VelkorCoordTransform built on the stack of each call; around the
// compositor it cleans up after the provider: placeholder tiles are painted
// white, and an aerial result of nothing but the provider's dark "no imagery"
// colour is reported as empty.
class VelkorDataSrcLayer : public DataSrcLayer {
 public:
  VelkorDataSrcLayer() = default;

  // Exact, lower-case names only: the registration lower-cases before.
  bool Init(const std::u16string& kindName) override;
  // 1 when the list holds a URL for every covering tile, -2 when it is empty.
  int GetUrls(DataRequestRecord* request, UrlList* urls) const override;
  // 0 with the image; -2 too few records, only placeholders, or a blank
  // aerial result (which comes with its image); -3 the compositor failed.
  int BuildImage(DataRequestRecord* request, ImageBuffer* image) const override;

  LayerKind Kind() const { return kind; }

 private:
  static bool IsPlaceholderTile(const std::uint8_t* bytes, std::uint32_t size);
  static bool IsBlankImage(const std::uint8_t* bytes, std::uint32_t size);

  LayerKind kind = LayerKind::None;
};

}  // namespace velkor
