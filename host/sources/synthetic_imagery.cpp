#include "host/sources/synthetic_imagery.h"

#include <cmath>

namespace velkor::host {

namespace {

struct Rgb {
  double r, g, b;
};

// Lines keep at least this many pixels between them.
constexpr double kMinLineGapPx = 56.0;
constexpr std::int64_t kLineSpacingsM[] = {1000, 2000, 5000, 10000, 20000, 50000, 100000};

// Slowly varying fields of a few kilometres: field and meadow, woods, water.
// Incommensurate wavelengths keep the pattern from repeating visibly.
struct Terrain {
  double a, b, c;
};

Terrain TerrainAt(double e, double n) {
  return Terrain{std::sin(e / 2300.0 + 0.7 * std::sin(n / 4100.0)),
                 std::sin(n / 3100.0 + 0.5 * std::sin(e / 5300.0)),
                 std::sin((e + n) / 1700.0 + std::sin(e / 9700.0))};
}

Rgb AerialColour(const Terrain& t) {
  return Rgb{100 + 30 * t.a + 12 * t.c, 112 + 20 * t.a + 22 * t.b, 68 + 10 * t.c + 12 * t.b};
}

Rgb MapColour(const Terrain& t) {
  if (t.c > 0.93) return Rgb{170, 205, 235};        // water
  if (t.a * t.b > 0.35) return Rgb{205, 228, 190};  // woods
  return Rgb{242, 236, 222};
}

// Distance from v to the nearest multiple of step.
double DistanceToMultiple(double v, double step) {
  return std::fabs(v - step * std::round(v / step));
}

// A well-mixed 32-bit hash of a lattice point and a channel.
std::uint32_t Hash(std::int64_t x, std::int64_t y, std::uint32_t salt) {
  std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^ salt;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return static_cast<std::uint32_t>(h >> 16);
}

// -1 to 1 at lattice points, bilinear between them; x and y in lattice units.
double ValueNoise(double x, double y, std::uint32_t salt) {
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
  const double tx = x - fx, ty = y - fy;
  const auto v = [&](std::int64_t dx, std::int64_t dy) {
    return (Hash(ix + dx, iy + dy, salt) & 0xFFFF) / 32767.5 - 1.0;
  };
  const double top = v(0, 0) + (v(1, 0) - v(0, 0)) * tx;
  const double bottom = v(0, 1) + (v(1, 1) - v(0, 1)) * tx;
  return top + (bottom - top) * ty;
}

// Grain of one pixel and structure up to 32 pixels, in grey and in colour.
// column and row: the pixel's place in the pixel plane of its zoom.
Rgb PhotoDetail(std::int64_t column, std::int64_t row) {
  const double grain = (Hash(column, row, 1) & 0xFFFF) / 32767.5 - 1.0;
  const double e = static_cast<double>(column), n = static_cast<double>(row);
  double structure = 0;
  double amplitude = 14;
  for (int octave = 1; octave <= 5; ++octave) {
    const double scale = 1.0 / (1 << octave);
    structure += amplitude * ValueNoise(e * scale, n * scale, 10 + octave);
    amplitude *= 0.8;
  }
  const double tint = 8 * ValueNoise(e / 6.0, n / 6.0, 20);
  const double grey = structure + 9 * grain;
  return Rgb{grey + tint, grey, grey - tint};
}

std::uint8_t Channel(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

std::int64_t GridLineSpacingM(double metresPerPixel) {
  for (std::int64_t spacing : kLineSpacingsM) {
    if (spacing / metresPerPixel >= kMinLineGapPx) return spacing;
  }
  return kLineSpacingsM[std::size(kLineSpacingsM) - 1];
}

std::vector<std::uint8_t> RenderSyntheticTile(const host::TileQuery& query,
                                              SyntheticTexture texture) {
  const bool photo = texture == SyntheticTexture::Photo && query.layer != '0' && query.span > 0;
  const double m = static_cast<double>(query.span) / kTileSizePx;
  const double spacing = static_cast<double>(GridLineSpacingM(m));
  const Rgb line = query.layer == '0'   ? Rgb{150, 40, 40}     // map: dark red
                   : query.layer == '2' ? Rgb{250, 210, 40}    // hybrid: yellow
                                        : Rgb{235, 235, 220};  // sat: pale
  std::vector<std::uint8_t> pixels(kTileSizePx * kTileSizePx * 3);
  std::uint8_t* out = pixels.data();
  // The tile's first pixel in the plane of its zoom, rows counted southward.
  const auto floorDiv = [](std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
  };
  const std::int64_t column0 = photo ? floorDiv(query.x1 * kTileSizePx, query.span) : 0;
  const std::int64_t row0 =
      photo ? -floorDiv((query.y1 + query.span) * kTileSizePx, query.span) : 0;
  for (int r = 0; r < kTileSizePx; ++r) {
    const double n = static_cast<double>(query.y1 + query.span) - r * m;
    const bool onRowLine = DistanceToMultiple(n, spacing) < m;
    for (int c = 0; c < kTileSizePx; ++c) {
      const double e = static_cast<double>(query.x1) + c * m;
      Rgb colour;
      if (onRowLine || DistanceToMultiple(e, spacing) < m) {
        colour = line;
      } else {
        const Terrain t = TerrainAt(e, n);
        colour = query.layer == '0' ? MapColour(t) : AerialColour(t);
        if (photo) {
          const Rgb detail = PhotoDetail(column0 + c, row0 + r);
          colour = Rgb{colour.r + detail.r, colour.g + detail.g, colour.b + detail.b};
        }
      }
      *out++ = Channel(colour.r);
      *out++ = Channel(colour.g);
      *out++ = Channel(colour.b);
    }
  }
  return pixels;
}

}  // namespace velkor::host
