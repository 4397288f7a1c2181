#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "grid/coord_transform.h"
#include "grid/tile_span_table.h"
#include "layers/layer_kind.h"

namespace velkor {

// The provider's grid: UTM zone 33 on WGS 84 whatever the longitude, tiles of
// 256 x 256 pixels, zooms 8 (coarsest) to 19, one URL per tile and kind.
class VelkorCoordTransform : public CoordTransform {
 public:
  static constexpr std::int32_t kTileSizePx = kTileEdgePx;
  static constexpr std::int32_t kUtmZone = 33;
  // Pixel offsets that keep every position of the coverage area positive.
  static constexpr double kOriginXPx = 13107200.0;   // 0xC80000
  static constexpr double kOriginYPx = 209715200.0;  // 0xC800000, sixteen times x
  // Points per run handed to the sink: two at a time (SSE2), four (AVX2).
  static constexpr std::size_t kRunColumns = 32;
  static constexpr std::size_t kQuadRunColumns = 128;

  explicit VelkorCoordTransform(LayerKind layerKind) : kind(layerKind) {}

  PixelPoint GeoToPixel(double longitude, double latitude, std::int32_t zoom) const override;
  std::int32_t GetTileWidth() const override { return kTileSizePx; }
  std::int32_t GetTileHeight() const override { return kTileSizePx; }
  bool NormalizeZoom(std::int32_t zoom, std::int32_t& normalised) const override;
  std::u16string GetTileUrl(const TileKey& tile) const override;
  // The latitude-only half of the projection once per row, the longitude
  // offsets once per call, two points at a time in SSE2 (or four in AVX2,
  // grid/vector_path.h), handed on in runs of kRunColumns (kQuadRunColumns).
  void GeoToPixelRows(const double* longitudes, std::size_t columns, const double* latitudes,
                      std::size_t rows, std::int32_t zoom, PixelRowSink& sink) const override;

 private:
  LayerKind kind;
};

}  // namespace velkor
