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
  // VELKOR_URLS_READY when the list holds a URL for every covering tile,
  // VELKOR_NO_DATA when it is empty.
  int GetUrls(DataRequestRecord* request, UrlList* urls) const override;
  // VELKOR_OK with the image; VELKOR_NO_DATA too few records, only
  // placeholders, or a blank aerial result (which comes with its image);
  // VELKOR_FAILED the compositor failed.
  int BuildImage(DataRequestRecord* request, ImageBuffer* image) const override;

  LayerKind Kind() const { return kind; }

 private:
  static bool IsPlaceholderTile(const std::uint8_t* bytes, std::uint32_t size);
  static bool IsBlankImage(const std::uint8_t* bytes, std::uint32_t size);

  LayerKind kind = LayerKind::None;
};

}  // namespace velkor
