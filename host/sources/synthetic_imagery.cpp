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

std::uint8_t Channel(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

std::int64_t GridLineSpacingM(double metresPerPixel) {
  for (std::int64_t spacing : kLineSpacingsM) {
    if (spacing / metresPerPixel >= kMinLineGapPx) return spacing;
  }
  return kLineSpacingsM[std::size(kLineSpacingsM) - 1];
}

std::vector<std::uint8_t> RenderSyntheticTile(const host::TileQuery& query) {
  const double m = static_cast<double>(query.span) / kTileSizePx;
  const double spacing = static_cast<double>(GridLineSpacingM(m));
  const Rgb line = query.layer == '0'   ? Rgb{150, 40, 40}     // map: dark red
                   : query.layer == '2' ? Rgb{250, 210, 40}    // hybrid: yellow
                                        : Rgb{235, 235, 220};  // sat: pale
  std::vector<std::uint8_t> pixels(kTileSizePx * kTileSizePx * 3);
  std::uint8_t* out = pixels.data();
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
      }
      *out++ = Channel(colour.r);
      *out++ = Channel(colour.g);
      *out++ = Channel(colour.b);
    }
  }
  return pixels;
}

}  // namespace velkor::host
