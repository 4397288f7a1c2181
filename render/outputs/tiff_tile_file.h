// A tiled, deflated GeoTIFF that GDAL created (with every tag, the
// georeferencing included) and left without tiles, reopened with libtiff so
// that tiles deflated elsewhere are appended as they are. GDAL 3.6 would
// copy each pixel into its block cache and out again on the one writing
// thread, and collect its compression jobs in order: that bounded a large
// render on all cores.
#pragma once

#include <memory>
#include <string>

#include "render/outputs/deflated_tiles.h"

namespace velkor::render {

class TiffTileFile {
 public:
  // nullptr, with one line in error, when the file cannot be opened or its
  // layout is not 256 x 256 pixel-interleaved deflated blocks of `bands`
  // bytes with no predictor, `width` x `height` pixels.
  static std::unique_ptr<TiffTileFile> Open(const std::string& path, int width, int height,
                                            int bands, std::string& error);
  TiffTileFile(const TiffTileFile&) = delete;
  TiffTileFile& operator=(const TiffTileFile&) = delete;
  ~TiffTileFile();  // closes without a word; Close reports

  bool Append(const DeflatedTiles& tiles, std::string& error);
  // Writes the tiles' offsets and sizes into the directory.
  bool Close(std::string& error);

 private:
  TiffTileFile() = default;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string path_;
  int blocksAcross_ = 0, blocksDown_ = 0, bands_ = 0;
};

}  // namespace velkor::render
