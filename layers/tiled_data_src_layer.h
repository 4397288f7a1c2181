#pragma once

#include "grid/coord_transform.h"
#include "layers/data_src_layer.h"

namespace velkor {

// A layer whose source is one grid of square tiles, described entirely by a
// CoordTransform. Adds the fifth slot, the transform.
class TiledDataSrcLayer : public DataSrcLayer {
 public:
  virtual const CoordTransform* GetTransform() const = 0;
};

}  // namespace velkor
