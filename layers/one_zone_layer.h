#pragma once

#include <string>

#include "layers/tiled_data_src_layer.h"

namespace velkor {

// The generic tiled layer over one grid. It knows nothing of any provider;
// everything comes from its transform, which it does not own.
//
// GetUrls and BuildImage reach the transform only through GetTransform(), so
// a derived class may supply it another way.
class OneZoneLayer : public TiledDataSrcLayer {
 public:
  explicit OneZoneLayer(const CoordTransform* coordTransform) : transform(coordTransform) {}

  bool Init(const std::u16string& kindName) override;
  // 1: every covering tile has its URL in urls. -2: no tile, or a tile without
  // URL (urls then empty). -3: no transform, or urls held entries on entry.
  int GetUrls(DataRequestRecord* request, UrlList* urls) const override;
  // The compositor: warps the decoded tiles into the requested rectangle.
  // 0 with the image; -1 a decoded tile that is missing or not a tile; -2 no
  // covering tile, a wrong image count or an image too large for the
  // record's size field; -3 no transform. image is written only on 0.
  int BuildImage(DataRequestRecord* request, ImageBuffer* image) const override;
  const CoordTransform* GetTransform() const override { return transform; }

 private:
  const CoordTransform* transform;
};

// The rectangle of a request, reordered longitude first.
GeoBounds RequestBounds(const DataRequestRecord& request);

}  // namespace velkor
