#pragma once

#include <string>

#include "layers/tiled_data_src_layer.h"

namespace velkor {

// The compositor's code for a decoded tile record that is missing or not a
// tile. It never reaches the host (the provider layer reports any failure of
// the compositor as VELKOR_FAILED), so it is not the boundary's
// VELKOR_NOT_SENT, though the number is the same.
inline constexpr int kUnusableTileRecord = -1;

// The generic tiled layer over one grid. It knows nothing of any provider;
// everything comes from its transform, which it does not own.
//
// GetUrls and BuildImage reach the transform only through GetTransform(), so
// a derived class may supply it another way.
class OneZoneLayer : public TiledDataSrcLayer {
 public:
  explicit OneZoneLayer(const CoordTransform* coordTransform) : transform(coordTransform) {}

  bool Init(const std::u16string& kindName) override;
  // VELKOR_URLS_READY: every covering tile has its URL in urls. VELKOR_NO_DATA:
  // no tile, or a tile without URL (urls then empty). VELKOR_FAILED: no
  // transform, or urls held entries on entry.
  int GetUrls(DataRequestRecord* request, UrlList* urls) const override;
  // The compositor: warps the decoded tiles into the requested rectangle.
  // VELKOR_OK with the image; kUnusableTileRecord a decoded tile that is
  // missing or not a tile; VELKOR_NO_DATA no covering tile, a wrong image
  // count or an image too large for the record's size field; VELKOR_FAILED no
  // transform. image is written only on VELKOR_OK.
  int BuildImage(DataRequestRecord* request, ImageBuffer* image) const override;
  const CoordTransform* GetTransform() const override { return transform; }

 private:
  const CoordTransform* transform;
};

// The rectangle of a request, reordered longitude first.
GeoBounds RequestBounds(const DataRequestRecord& request);

}  // namespace velkor
