// The PNG encoders side by side on one 512 x 512 map, as both tools make
// it: today's libpng (zlib) settings against the tools' encoder (ISA-L at
// the fastest level, libdeflate at the others), on photographic and on flat
// content. Each benchmark reports the file's size (bytes), so that the trade
// shows in the same run.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "host/codecs/jpeg_codec.h"
#include "host/codecs/png_encoder.h"
#include "host/codecs/tile_decoder.h"
#include "host/sources/synthetic_imagery.h"
#include "support/map_server.h"

namespace velkor::host {
namespace {

constexpr int kEdge = 512;

// 2 x 2 of the synthetic source's sat tiles, through the provider's JPEG
// as the tools receive them (photographic) or as drawn (flat).
Bytes MapPixels(SyntheticTexture texture) {
  Bytes map(std::size_t{kEdge} * kEdge * 3);
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      const host::TileQuery q{(100 + tx) * 1024, 5800000 - ty * 1024, 1024, '1'};
      Bytes tile = RenderSyntheticTile(q, texture);
      if (texture == SyntheticTexture::Photo) {
        DecodedImage decoded;
        std::string error;
        DecodeTile(EncodeJpeg(tile.data(), 256, 256, 88, JpegColour::YCbCr), decoded, error);
        tile = decoded.pixels;
      }
      for (int r = 0; r < 256; ++r) {
        std::memcpy(&map[((ty * 256 + r) * std::size_t{kEdge} + tx * 256) * 3], &tile[r * 256 * 3],
                    256 * 3);
      }
    }
  }
  return map;
}

const Bytes& Pixels(SyntheticTexture texture) {
  static const Bytes photo = MapPixels(SyntheticTexture::Photo);
  static const Bytes flat = MapPixels(SyntheticTexture::Flat);
  return texture == SyntheticTexture::Photo ? photo : flat;
}

void Append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void NoFlush(png_structp) {}

// Today's encoders: libpng's zlib stream at a level, with one filter
// (velkor-serve: level 1, Sub) or libpng's adaptive choice (what GDAL's PNG
// driver leaves it at for velkor-render: level 6).
Bytes LibpngEncode(const Bytes& pixels, int level, int filters) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(kEdge);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &Append, &NoFlush);
  png_set_IHDR(png, info, kEdge, kEdge, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  if (filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  for (int r = 0; r < kEdge; ++r)
    rows[r] = const_cast<png_bytep>(pixels.data() + std::size_t{3} * kEdge * r);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

template <typename Encode>
void Run(benchmark::State& state, SyntheticTexture texture, Encode encode) {
  const Bytes& pixels = Pixels(texture);
  std::size_t size = 0;
  for (auto _ : state) {
    const Bytes file = encode(pixels);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}

void ServeToday(benchmark::State& state, SyntheticTexture texture) {
  Run(state, texture, [](const Bytes& p) { return LibpngEncode(p, Z_BEST_SPEED, PNG_FILTER_SUB); });
}
void ServeDeflate(benchmark::State& state, SyntheticTexture texture) {
  const PngEncoding encoding{static_cast<int>(state.range(0)), PngFilter::Up};
  Run(state, texture,
      [&](const Bytes& p) { return EncodePngDeflated(p.data(), kEdge, kEdge, 3, encoding); });
}
void RenderToday(benchmark::State& state, SyntheticTexture texture) {
  Run(state, texture, [&](const Bytes& p) { return LibpngEncode(p, 6, 0); });
}
void RenderDeflate(benchmark::State& state, SyntheticTexture texture) {
  const PngEncoding encoding{static_cast<int>(state.range(0)), PngFilter::Adaptive};
  Run(state, texture,
      [&](const Bytes& p) { return EncodePngDeflated(p.data(), kEdge, kEdge, 3, encoding); });
}

BENCHMARK_CAPTURE(ServeToday, photo, SyntheticTexture::Photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServeDeflate, photo, SyntheticTexture::Photo)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServeToday, flat, SyntheticTexture::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServeDeflate, flat, SyntheticTexture::Flat)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderToday, photo, SyntheticTexture::Photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderDeflate, photo, SyntheticTexture::Photo)
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderToday, flat, SyntheticTexture::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderDeflate, flat, SyntheticTexture::Flat)
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkor::host

// With the heaps as velkor-serve sets them: a map's buffers stay in the heap
// from one encoding to the next rather than being mapped and faulted in anew
// each time, which would time the kernel's page clearing more than either
// encoder.
int main(int argc, char** argv) { return velkor::bench::RunWithServerHeaps(argc, argv); }
