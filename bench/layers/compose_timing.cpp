// Times the completion of one screen-sized request for the GDAL comparison,
// and writes what GDAL needs to warp the same tiles.
//
// Usage: velkor_compose_timing ZOOM LONGITUDE LATITUDE WIDTH HEIGHT REPEATS OUTDIR
// Writes OUTDIR/block.rgb (the tile block, 3 bytes per pixel, rows of
// tilesPerRow x 256 pixels) and OUTDIR/ours.rgb (the completed image), and
// prints one JSON object: the request, the block's grid position and the
// best times of the completion and of the literal compositor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "reference/literal_compositor.h"
#include "grid/tile_span_table.h"
#include "grid/velkor_coord_transform.h"
#include "layers/velkor_data_src_layer.h"
#include "support/screen_request.h"

namespace {

// Best wall time of repeats runs of compose, in seconds; the last image kept.
template <typename Compose>
double BestSeconds(int repeats, Compose compose, std::vector<std::uint8_t>& image) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    ImageBuffer out{};
    const auto start = std::chrono::steady_clock::now();
    const int result = compose(out);
    const auto end = std::chrono::steady_clock::now();
    std::unique_ptr<std::uint8_t[]> pixels(out.data);
    if (result != VELKOR_OK) {
      std::fprintf(stderr, "composition failed: %d\n", result);
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(end - start).count());
    image.assign(pixels.get(), pixels.get() + out.size);
  }
  return best;
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s ZOOM LONGITUDE LATITUDE WIDTH HEIGHT REPEATS OUTDIR\n",
                 argv[0]);
    return 2;
  }
  const velkor::bench::ScreenCase screen{"cli",
                                         std::atof(argv[2]),
                                         std::atof(argv[3]),
                                         std::atoi(argv[1]),
                                         static_cast<std::uint32_t>(std::atol(argv[4])),
                                         static_cast<std::uint32_t>(std::atol(argv[5]))};
  const int repeats = std::max(1, std::atoi(argv[6]));
  const std::string dir = argv[7];

  const velkor::VelkorCoordTransform grid(velkor::LayerKind::Sat);
  velkor::VelkorDataSrcLayer layer;
  layer.Init(u"sat");
  const DataRequestRecord request = velkor::bench::ScreenRequest(screen);
  const velkor::bench::TileSet tiles(grid, request);
  if (tiles.tiles().empty()) {
    std::fprintf(stderr, "no tiles cover the request\n");
    return 1;
  }

  std::vector<std::uint8_t> ours, literal;
  const double completion = BestSeconds(
      repeats,
      [&](ImageBuffer& out) {
        DataRequestRecord r = tiles.Completed();
        return layer.BuildImage(&r, &out);
      },
      ours);
  const double literalSeconds = BestSeconds(
      std::max(1, repeats / 4),
      [&](ImageBuffer& out) {
        DataRequestRecord r = tiles.Completed();
        return velkor::reference::LiteralBuildImage(&grid, &r, &out);
      },
      literal);
  if (literal != ours) {
    std::fprintf(stderr, "the completion differs from the literal compositor\n");
    return 1;
  }

  // The block, row by row across its tiles.
  const std::int64_t perRow = tiles.tilesPerRow();
  const std::int64_t rows = static_cast<std::int64_t>(tiles.tiles().size()) / perRow;
  const std::int64_t blockWidth = perRow * 256, blockHeight = rows * 256;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(blockWidth * blockHeight * 3));
  for (std::int64_t k = 0; k < perRow * rows; ++k) {
    const auto& tile = tiles.Decoded(static_cast<std::size_t>(k));
    for (std::int64_t y = 0; y < 256; ++y) {
      std::copy_n(tile.data() + y * 256 * 3, 256 * 3,
                  block.data() + (((k / perRow) * 256 + y) * blockWidth + (k % perRow) * 256) * 3);
    }
  }
  if (!Write(dir + "/block.rgb", block) || !Write(dir + "/ours.rgb", ours)) {
    std::fprintf(stderr, "cannot write to %s\n", dir.c_str());
    return 1;
  }

  std::printf(
      "{\"zoom\": %d, \"width\": %u, \"height\": %u, \"west\": %.17g, \"south\": %.17g, "
      "\"east\": %.17g, \"north\": %.17g, \"originX\": %d, \"originY\": %d, "
      "\"blockWidth\": %lld, \"blockHeight\": %lld, \"metresPerPixel\": %.17g, "
      "\"completionSeconds\": %.9g, \"literalSeconds\": %.9g}\n",
      tiles.tiles().front().zoom, request.width, request.height, request.west, request.south,
      request.east, request.north, tiles.tiles().front().x, tiles.tiles().front().y,
      static_cast<long long>(blockWidth), static_cast<long long>(blockHeight),
      velkor::MetresPerPixel(tiles.tiles().front().zoom), completion, literalSeconds);
  return 0;
}
