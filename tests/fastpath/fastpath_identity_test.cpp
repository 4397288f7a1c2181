// The fast compositor against the literal one: every byte equal, on each
// vector path (grid/vector_path.h) in turn, and the two paths against each
// other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "geodesy/geo_to_utm.h"
#include "grid/tile_span_table.h"
#include "grid/velkor_coord_transform.h"
#include "layers/one_zone_layer.h"
#include "reference/literal_compositor.h"
#include "reference/literal_geo_to_utm.h"
#include "support/forced_path.h"
#include "support/request_head.h"

namespace velkor::testing {
namespace {

using reference::LiteralBuildImage;
using reference::LiteralGeoToUtm;

// Decoded tiles of random bytes, 0 and 255 among them. Records point into a
// small pool, neighbours at different entries, so every seam joins two
// different tiles without a fresh tile per record.
class TilePool {
 public:
  TilePool(std::int32_t tileWidth, std::int32_t tileHeight, std::uint32_t seed)
      : tileWidth_(tileWidth), tileBytes_(std::size_t(tileWidth) * tileHeight * 3) {
    std::mt19937 random(seed);
    for (auto& tile : tiles_) {
      tile.resize(tileBytes_);
      for (auto& byte : tile) byte = static_cast<std::uint8_t>(random());
    }
  }

  // n decoded records, then n raw records (never read by the compositor).
  std::vector<ImageBuffer> Records(std::size_t n, bool withRaw) const {
    std::vector<ImageBuffer> records(withRaw ? 2 * n : n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& tile = tiles_[(i * 7 + i / 3) % kPoolSize];
      records[i].data = const_cast<std::uint8_t*>(tile.data());
      records[i].size = static_cast<std::uint32_t>(tileBytes_);
      records[i].width = tileWidth_;
      records[i].height = 0;  // the compositor never reads it
      records[i].bytesPerPixel = 3;
    }
    return records;
  }

 private:
  static constexpr std::size_t kPoolSize = 11;
  std::int32_t tileWidth_;
  std::size_t tileBytes_;
  std::vector<std::uint8_t> tiles_[kPoolSize];
};

struct Composed {
  int result = 0;
  ImageBuffer image{};
  std::unique_ptr<std::uint8_t[]> pixels;
};

Composed Compose(bool literal, const CoordTransform& grid, DataRequestRecord request) {
  Composed c;
  c.result = literal ? LiteralBuildImage(&grid, &request, &c.image)
                     : OneZoneLayer(&grid).BuildImage(&request, &c.image);
  c.pixels.reset(c.image.data);
  return c;
}

// The first byte in which two composed images differ, as a message; empty
// if they are the same image.
std::string FirstDifference(const Composed& a, const char* aName, const Composed& b,
                            const char* bName, std::uint32_t width) {
  if (a.result != b.result) {
    return std::string("result ") + aName + " " + std::to_string(a.result) + ", " + bName + " " +
           std::to_string(b.result);
  }
  if (a.result != VELKOR_OK) return {};
  if (a.image.size != b.image.size || a.image.width != b.image.width ||
      a.image.height != b.image.height || a.image.bytesPerPixel != b.image.bytesPerPixel) {
    return "the image records differ";
  }
  for (std::uint32_t i = 0; i < a.image.size; ++i) {
    if (a.pixels[i] != b.pixels[i]) {
      const std::uint32_t pixel = i / 3;
      return "byte " + std::to_string(i % 3) + " of pixel (row " + std::to_string(pixel / width) +
             ", column " + std::to_string(pixel % width) + "): " + aName + " " +
             std::to_string(a.pixels[i]) + ", " + bName + " " + std::to_string(b.pixels[i]);
    }
  }
  return {};
}

// Attaches records for the request's tiles from pool.
std::vector<ImageBuffer> AttachTiles(const CoordTransform& grid, DataRequestRecord& request,
                                     const TilePool& pool, bool withRaw) {
  TileList tiles;
  grid.GetTiles(RequestBounds(request), request.zoom, tiles);
  std::vector<ImageBuffer> records = pool.Records(tiles.size(), withRaw);
  request.images = records.data();
  request.imageCount = static_cast<std::int32_t>(records.size());
  return records;
}

// Composes the request both ways over tiles from pool and requires the same
// result, fields and bytes. The tile count follows from the request itself.
void ExpectIdentical(const CoordTransform& grid, DataRequestRecord request, const TilePool& pool,
                     bool withRaw) {
  const std::vector<ImageBuffer> records = AttachTiles(grid, request, pool, withRaw);
  const Composed literal = Compose(true, grid, request);
  const Composed fast = Compose(false, grid, request);
  const std::string difference = FirstDifference(fast, "fast", literal, "literal", request.width);
  if (!difference.empty()) FAIL() << difference;
}

// Each test of the fast paths runs once per vector path, the path forced for
// the test; one the machine cannot run is skipped.
template <typename Param>
class OnVectorPath : public ::testing::TestWithParam<std::tuple<VectorPath, Param>> {
 protected:
  void SetUp() override {
    path_.emplace(std::get<0>(this->GetParam()));
    if (!path_->runs()) GTEST_SKIP() << "this machine cannot run the AVX2 path";
  }
  const Param& Case() const { return std::get<1>(this->GetParam()); }

 private:
  std::optional<ForcedVectorPath> path_;
};

template <typename Param>
std::string PathAndName(const ::testing::TestParamInfo<std::tuple<VectorPath, Param>>& info) {
  return VectorPathName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

DataRequestRecord Request(std::int32_t zoom, std::uint32_t width, std::uint32_t height, double west,
                          double south, double east, double north) {
  return RequestHead(0, zoom, width, height, {west, south, east, north});
}

// A family of random requests.
struct Scenario {
  const char* name;
  double lonMin, lonMax, latMin, latMax;  // centre of the rectangle
  std::int32_t zoomMin, zoomMax;          // as the host asks, 20 refused
  std::uint32_t maxWidth, maxHeight;
  double scaleMin, scaleMax;  // degrees per output pixel over the grid's own
  int count;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class FastPathIdentity : public OnVectorPath<Scenario> {};

TEST_P(FastPathIdentity, EveryByteEqualsTheLiteralCompositor) {
  const Scenario& s = Case();
  const TilePool pool(VelkorCoordTransform::kTileSizePx, VelkorCoordTransform::kTileSizePx, 7);
  std::mt19937_64 random(std::hash<std::string>{}(s.name));
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const LayerKind kinds[] = {LayerKind::Sat, LayerKind::Map, LayerKind::Hybrid};

  for (int i = 0; i < s.count; ++i) {
    const std::int32_t zoom =
        std::uniform_int_distribution<std::int32_t>(s.zoomMin, s.zoomMax)(random);
    const std::uint32_t width = std::uniform_int_distribution<std::uint32_t>(1, s.maxWidth)(random);
    const std::uint32_t height =
        std::uniform_int_distribution<std::uint32_t>(1, s.maxHeight)(random);
    // About the grid's own resolution: metres per pixel over metres per degree.
    const double nativeDegrees = MetresPerPixel(std::clamp(zoom, kMinZoom, kMaxZoom)) / 111000.0;
    const double degreesPerPixel = nativeDegrees * uniform(s.scaleMin, s.scaleMax);
    const double lon = uniform(s.lonMin, s.lonMax);
    const double lat = uniform(s.latMin, s.latMax);
    const double halfWidth = degreesPerPixel * width / 2;
    const double halfHeight = degreesPerPixel * height / 2 / 1.6;
    DataRequestRecord request = Request(zoom, width, height, lon - halfWidth, lat - halfHeight,
                                        lon + halfWidth, lat + halfHeight);
    if (i % 7 == 3) std::swap(request.west, request.east);  // exchanged edges mirror the image
    if (i % 11 == 5) std::swap(request.north, request.south);

    const VelkorCoordTransform grid(kinds[i % 3]);
    SCOPED_TRACE(::testing::Message()
                 << "case " << i << ": zoom " << zoom << ", " << width << " x " << height
                 << ", west " << request.west << ", south " << request.south << ", east "
                 << request.east << ", north " << request.north);
    ExpectIdentical(grid, request, pool, i % 2 == 0);
    if (HasFatalFailure()) return;
  }
}

const Scenario kScenarios[] = {
    // Both sides of the central meridian, where the south edge bends out
    // of the tile block at coarse zooms and samples clamp to its edge.
    Scenario{"AcrossCentralMeridian", 14.6, 15.4, 40, 70, 0, 20, 400, 300, 0.5, 3, 120},
    // Far west in zone 33: negative eastings, strongly rotated tiles.
    Scenario{"FarFromCentralMeridian", 4, 6, 45, 62, 7, 19, 300, 200, 0.5, 2, 80},
    Scenario{"NearPrague", 14.2, 14.6, 49.9, 50.3, 8, 19, 320, 240, 0.25, 4, 80},
    // Upscaled far beyond the tiles: many samples per source pixel.
    Scenario{"Magnified", 10, 20, 45, 60, 15, 19, 200, 150, 0.01, 0.1, 40},
    // Single columns and rows, whose step is zero.
    Scenario{"Thin", 12, 18, 45, 60, 8, 19, 3, 3, 0.5, 2, 60},
    // A screen at the coarsest zoom, where the edge bend is largest.
    Scenario{"ScreenAtZoom8", 14.9, 15.1, 50, 50.2, 8, 8, 1920, 1080, 1, 1.5, 1}};

INSTANTIATE_TEST_SUITE_P(Requests, FastPathIdentity,
                         ::testing::Combine(::testing::ValuesIn(kVectorPaths),
                                            ::testing::ValuesIn(kScenarios)),
                         PathAndName<Scenario>);

// Grids unlike the provider's, served by the generic row path: an affine
// mapping, a band of columns that projects to positions with no int32 or no
// number, and tiles of other sizes. Small tiles put most samples near a seam;
// negative positions give negative fractions, whose values leave [0, 255]
// and must be clamped alike.
struct OddGridShape {
  const char* name;
  std::int32_t tileWidth, tileHeight;
  double originX, originY;  // grid position of longitude 0, latitude 0
};

void PrintTo(const OddGridShape& s, std::ostream* os) { *os << s.name; }

class OddGrid : public CoordTransform {
 public:
  explicit OddGrid(const OddGridShape& shape) : shape_(shape) {}

  PixelPoint GeoToPixel(double longitude, double latitude, std::int32_t zoom) const override {
    const double scale = 40.0 * zoom;
    PixelPoint p{shape_.originX + longitude * scale + latitude * 3.1,
                 shape_.originY - latitude * scale * 1.3};
    if (longitude > 10.5 && longitude < 10.6) p.x = 1e12;
    if (longitude > 10.7 && longitude < 10.75) p.y = -1e12;
    if (longitude > 10.8 && longitude < 10.85) p.x = std::numeric_limits<double>::quiet_NaN();
    if (longitude > 10.9 && longitude < 10.92) p.y = std::numeric_limits<double>::infinity();
    return p;
  }
  std::int32_t GetTileWidth() const override { return shape_.tileWidth; }
  std::int32_t GetTileHeight() const override { return shape_.tileHeight; }
  bool NormalizeZoom(std::int32_t zoom, std::int32_t& normalised) const override {
    normalised = zoom;
    return zoom >= 1 && zoom <= 4;
  }
  std::u16string GetTileUrl(const TileKey&) const override { return u"u"; }

 private:
  OddGridShape shape_;
};

class FastPathIdentityGenericGrid : public OnVectorPath<OddGridShape> {};

TEST_P(FastPathIdentityGenericGrid, MatchesTheLiteralCompositor) {
  const OddGridShape& shape = Case();
  const OddGrid grid(shape);
  const TilePool pool(shape.tileWidth, shape.tileHeight, 3);
  std::mt19937_64 random(5);
  for (int i = 0; i < 150; ++i) {
    const std::int32_t zoom = std::uniform_int_distribution<std::int32_t>(1, 4)(random);
    const std::uint32_t width = std::uniform_int_distribution<std::uint32_t>(1, 120)(random);
    const std::uint32_t height = std::uniform_int_distribution<std::uint32_t>(1, 90)(random);
    const double west = std::uniform_real_distribution<double>(10, 11)(random);
    const double north = std::uniform_real_distribution<double>(40, 41)(random);
    const double span = std::uniform_real_distribution<double>(0.01, 1)(random);
    const DataRequestRecord request =
        Request(zoom, width, height, west, north - span * 0.7, west + span, north);
    SCOPED_TRACE(::testing::Message() << "case " << i);
    ExpectIdentical(grid, request, pool, i % 2 == 1);
    if (HasFatalFailure()) return;
  }
}

const OddGridShape kOddGridShapes[] = {
    {"SmallTiles", 7, 5, 1000, 2000},
    {"SmallTilesNegative", 7, 5, -3000, 500},
    {"LargeTilesNegative", 256, 256, -9000, -1000},
    {"FlatTiles", 300, 2, 500, 900},
};

INSTANTIATE_TEST_SUITE_P(Shapes, FastPathIdentityGenericGrid,
                         ::testing::Combine(::testing::ValuesIn(kVectorPaths),
                                            ::testing::ValuesIn(kOddGridShapes)),
                         PathAndName<OddGridShape>);

// The row operation itself, point for point, also for column counts that
// leave points beside the pairs and fours, and runs of either length.
class FastPathIdentityRows : public ::testing::TestWithParam<VectorPath> {};

TEST_P(FastPathIdentityRows, ProviderRowsEqualGeoToPixelBitForBit) {
  const ForcedVectorPath path(GetParam());
  if (!path.runs()) GTEST_SKIP() << "this machine cannot run the AVX2 path";
  // Every point once, rows in order, runs left to right without gaps.
  class Collect : public PixelRowSink {
   public:
    void OnRun(std::size_t row, std::size_t firstColumn, std::size_t count, const double* x,
               const double* y) override {
      ASSERT_EQ(row * columns + firstColumn, xs.size());
      ASSERT_GT(count, 0u);
      ASSERT_LE(firstColumn + count, columns);
      xs.insert(xs.end(), x, x + count);
      ys.insert(ys.end(), y, y + count);
    }
    std::size_t columns = 0;
    std::vector<double> xs, ys;
  };

  const VelkorCoordTransform grid(LayerKind::Map);
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> lon(-30, 60), lat(-80, 85);
  for (std::size_t columns : {1u, 2u, 3u, 5u, 6u, 7u, 17u, 64u, 65u, 100u, 131u, 259u}) {
    std::vector<double> longitudes(columns), latitudes(5);
    for (double& v : longitudes) v = lon(random);
    for (double& v : latitudes) v = lat(random);
    for (std::int32_t zoom = kMinZoom; zoom <= kMaxZoom; ++zoom) {
      Collect sink;
      sink.columns = columns;
      grid.GeoToPixelRows(longitudes.data(), columns, latitudes.data(), latitudes.size(), zoom,
                          sink);
      ASSERT_EQ(sink.xs.size(), columns * latitudes.size());
      for (std::size_t r = 0; r < latitudes.size(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
          const PixelPoint p = grid.GeoToPixel(longitudes[c], latitudes[r], zoom);
          const double x = sink.xs[r * columns + c], y = sink.ys[r * columns + c];
          ASSERT_EQ(std::memcmp(&x, &p.x, sizeof x), 0) << "x at " << r << ", " << c;
          ASSERT_EQ(std::memcmp(&y, &p.y, sizeof y), 0) << "y at " << r << ", " << c;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FastPathIdentityRows, ::testing::ValuesIn(kVectorPaths),
                         [](const ::testing::TestParamInfo<VectorPath>& info) {
                           return VectorPathName(info.param);
                         });

// The two paths against each other, without the literal compositor's cost:
// random requests over the whole coverage area, every kind, widths of every
// remainder by four, both orders of the edges.
TEST(VectorPathsAgree, AvxTwoAndSseTwoComposeTheSameBytes) {
  if (!Avx2PathRuns()) GTEST_SKIP() << "this machine cannot run the AVX2 path";
  const TilePool pool(VelkorCoordTransform::kTileSizePx, VelkorCoordTransform::kTileSizePx, 23);
  std::mt19937_64 random(29);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const LayerKind kinds[] = {LayerKind::Sat, LayerKind::Map, LayerKind::Hybrid};
  for (int i = 0; i < 150; ++i) {
    const std::int32_t zoom = std::uniform_int_distribution<std::int32_t>(8, 19)(random);
    const std::uint32_t width = std::uniform_int_distribution<std::uint32_t>(1, 700)(random);
    const std::uint32_t height = std::uniform_int_distribution<std::uint32_t>(1, 400)(random);
    const double degreesPerPixel = MetresPerPixel(zoom) / 111000.0 * uniform(0.3, 3);
    const double lon = uniform(-5, 32), lat = uniform(37, 72);
    const double halfWidth = degreesPerPixel * width / 2, halfHeight = degreesPerPixel * height / 3;
    DataRequestRecord request = Request(zoom, width, height, lon - halfWidth, lat - halfHeight,
                                        lon + halfWidth, lat + halfHeight);
    if (i % 5 == 2) std::swap(request.west, request.east);
    if (i % 9 == 4) std::swap(request.north, request.south);
    const VelkorCoordTransform grid(kinds[i % 3]);
    const std::vector<ImageBuffer> records = AttachTiles(grid, request, pool, i % 2 == 0);
    SCOPED_TRACE(::testing::Message()
                 << "case " << i << ": zoom " << zoom << ", " << width << " x " << height
                 << ", west " << request.west << ", south " << request.south << ", east "
                 << request.east << ", north " << request.north);
    std::optional<Composed> sse2, avx2;
    {
      const ForcedVectorPath path(VectorPath::Sse2);
      sse2.emplace(Compose(false, grid, request));
    }
    {
      const ForcedVectorPath path(VectorPath::Avx2);
      avx2.emplace(Compose(false, grid, request));
    }
    const std::string difference = FirstDifference(*avx2, "AVX2", *sse2, "SSE2", width);
    if (!difference.empty()) FAIL() << difference;
  }
}

// The provider's GeoToPixel, which multiplies where the metres per pixel are
// a power of two, against the division of the grid's formula.
TEST(FastPathIdentityProjection, GeoToPixelEqualsTheDivisionAtEveryZoom) {
  const VelkorCoordTransform grid(LayerKind::Sat);
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> lon(-30, 60), lat(-85, 85);
  for (std::int32_t zoom = kMinZoom; zoom <= kMaxZoom; ++zoom) {
    const double m = MetresPerPixel(zoom);
    for (int i = 0; i < 20000; ++i) {
      const double longitude = lon(random), latitude = lat(random);
      const UtmPoint utm = LiteralGeoToUtm(longitude, latitude, VelkorCoordTransform::kUtmZone);
      const double x = utm.easting / m + VelkorCoordTransform::kOriginXPx;
      const double y = VelkorCoordTransform::kOriginYPx - utm.northing / m;
      const PixelPoint p = grid.GeoToPixel(longitude, latitude, zoom);
      ASSERT_EQ(std::memcmp(&p.x, &x, sizeof x), 0)
          << longitude << ", " << latitude << ", " << zoom;
      ASSERT_EQ(std::memcmp(&p.y, &y, sizeof y), 0)
          << longitude << ", " << latitude << ", " << zoom;
    }
  }
}

// The projection split at the latitude against the series in one piece.
TEST(FastPathIdentityProjection, SplitSeriesEqualsTheWholeSeriesBitForBit) {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90);
  for (int i = 0; i < 200000; ++i) {
    const double longitude = lon(random), latitude = lat(random);
    const std::int32_t zone = i % 60 + 1;
    const UtmPoint split = GeoToUtm(longitude, latitude, zone);
    const UtmPoint whole = LiteralGeoToUtm(longitude, latitude, zone);
    ASSERT_EQ(std::memcmp(&split.easting, &whole.easting, sizeof(double)), 0)
        << longitude << ", " << latitude << ", zone " << zone;
    ASSERT_EQ(std::memcmp(&split.northing, &whole.northing, sizeof(double)), 0)
        << longitude << ", " << latitude << ", zone " << zone;
    ASSERT_EQ(split.zone, zone);
  }
}

}  // namespace
}  // namespace velkor::testing
