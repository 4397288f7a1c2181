#include "grid/velkor_coord_transform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "build_settings.h"
#include "geodesy/geo_to_utm.h"
#include "geodesy/utm_series.h"
#include "grid/double_pair.h"
#include "grid/tile_span_table.h"
#include "grid/truncate.h"
#include "grid/utm_to_pixel.h"
#include "grid/vector_path.h"

namespace velkor {

namespace {

// Coverage area, zone 33 metres of a tile's lower-left corner, bounds inclusive.
constexpr std::int32_t kMinEastingM = -1800000;
constexpr std::int32_t kMaxEastingM = 1800000;
constexpr std::int32_t kMinNorthingM = 4000000;
constexpr std::int32_t kMaxNorthingM = 8200000;

// A tile's top row lies at y; its lower edge 256 rows further down, at the
// grid's y offset minus the northing of that edge in pixels.
constexpr std::int32_t kLowerEdgeOriginYPx = 209714944;  // 209715200 - 256
constexpr std::int32_t kOriginXIntPx = 13107200;

char16_t KindCharacter(LayerKind kind) {
  switch (kind) {
    case LayerKind::Sat:
      return u'1';
    case LayerKind::Map:
      return u'0';
    case LayerKind::Hybrid:
      return u'2';
    case LayerKind::None:
      break;
  }
  return u'?';  // never constructed with another kind
}

// 32-bit two's complement subtraction, wrapping like the grid's integers do,
// without signed overflow.
std::int32_t Subtract32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

void AppendDecimal(std::u16string& out, std::int64_t value) {
  char16_t buffer[256];  // far more than any 64-bit number needs
  std::size_t pos = sizeof buffer / sizeof buffer[0];
  const bool negative = value < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    buffer[--pos] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) buffer[--pos] = u'-';
  out.append(buffer + pos, buffer + sizeof buffer / sizeof buffer[0]);
}

}  // namespace

PixelPoint VelkorCoordTransform::GeoToPixel(double longitude, double latitude,
                                            std::int32_t zoom) const {
  const UtmPoint utm = GeoToUtm(longitude, latitude, kUtmZone);
  PixelPoint p;
  UtmToPixel(utm.easting, utm.northing, MetresDivisor(MetresPerPixel(zoom)), p.x, p.y);
  return p;
}

void VelkorCoordTransform::GeoToPixelRows(const double* longitudes, std::size_t columns,
                                          const double* latitudes, std::size_t rows,
                                          std::int32_t zoom, PixelRowSink& sink) const {
  std::vector<double> lambdaOffsets(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    lambdaOffsets[c] = UtmLongitudeOffset(longitudes[c], kUtmZone);
  }
  const MetresDivisor m(MetresPerPixel(zoom));

  // Short runs: the sink's work on one run overlaps the divisions of the
  // next in the processor, and the positions stay in the first-level cache.
  // Four points at a time the runs are longer: the sink's work that every
  // run repeats would otherwise weigh on the shorter work per point.
  const bool quads = ActiveVectorPath() == VectorPath::Avx2;
  const std::size_t run = quads ? kQuadRunColumns : kRunColumns;
  double x[std::max(kRunColumns, kQuadRunColumns)], y[std::max(kRunColumns, kQuadRunColumns)];
  for (std::size_t r = 0; r < rows; ++r) {
    // GeoToUtm, split where the latitude stops mattering.
    const UtmLatitudeTerms terms = UtmLatitudeTermsAt(latitudes[r]);
    for (std::size_t first = 0; first < columns; first += run) {
      const std::size_t count = std::min(run, columns - first);
      const double* offsets = &lambdaOffsets[first];
      std::size_t i = 0;
#if defined(VELKOR_HAVE_AVX2_PATH)
      if (quads) i = ProjectRunAvx2(terms, offsets, count, m, x, y);
#else
      static_cast<void>(quads);
#endif
      for (; i + 2 <= count; i += 2) {
        DoublePair easting, northing, px, py;
        UtmSeries(terms, DoublePair::Load(offsets + i), easting, northing);
        UtmToPixel(easting, northing, m, px, py);
        px.Store(x + i);
        py.Store(y + i);
      }
      if (i < count) {
        double easting = 0, northing = 0;
        UtmSeries(terms, offsets[i], easting, northing);
        UtmToPixel(easting, northing, m, x[i], y[i]);
      }
      sink.OnRun(r, first, count, x, y);
    }
  }
}

bool VelkorCoordTransform::NormalizeZoom(std::int32_t zoom, std::int32_t& normalised) const {
  normalised = zoom;
  if (zoom < kMinZoom) {
    normalised = kMinZoom;  // coarser than the grid offers: serve its coarsest level
    return true;
  }
  return zoom <= kMaxZoom;
}

std::u16string VelkorCoordTransform::GetTileUrl(const TileKey& tile) const {
  const double m = MetresPerPixel(tile.zoom);
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  // A product beyond int32 lies far outside the coverage area.
  if (!TruncateToInt32(Subtract32(tile.x, kOriginXIntPx) * m, x1) ||
      !TruncateToInt32(Subtract32(kLowerEdgeOriginYPx, tile.y) * m, y1)) {
    return {};
  }
  if (x1 < kMinEastingM || x1 > kMaxEastingM || y1 < kMinNorthingM || y1 > kMaxNorthingM) {
    return {};
  }

  // Spreads neighbouring tiles over the four servers. Inside the coverage
  // area x + y is positive and fits in 32 bits.
  const std::int64_t serverDigit = (std::int64_t{tile.x} + tile.y) % 9 % 4;

  std::u16string url = u"http://";
  url += settings::kTileHostPrefix;
  url += static_cast<char16_t>(u'1' + serverDigit);
  url += u'.';
  url += settings::kTileDomain;
  url += u"/?x1=";
  AppendDecimal(url, x1);
  url += u"&y1=";
  AppendDecimal(url, y1);
  url += u"&z=";
  AppendDecimal(url, static_cast<std::int64_t>(m * 256.0));
  url += u"&s=";
  url += KindCharacter(kind);
  url += u"&l=1";
  return url;
}

}  // namespace velkor
