/*
 * Writes ready-made deflated tiles into an existing TIFF through libtiff. Open checks that the
 * file's tags describe the tiles to come, Append stores each tile at its place in the grid, and
 * Close writes the directory and reports failure. Append must not follow Close, which gives up the
 * handle.
 */
#include "render/outputs/tiff_tile_file.h"

#include <tiffio.h>

#include <cstdint>

namespace velkor::render {

struct TiffTileFile::Handle {
  TIFF* tiff = nullptr;
  ~Handle() {
    if (tiff != nullptr) TIFFClose(tiff);
  }
};

namespace {

// A missing tag reads as 0 and so fails the comparison with a real size in Open.
std::uint32_t Tag32(TIFF* tiff, ttag_t tag) {
  std::uint32_t value = 0;
  return TIFFGetField(tiff, tag, &value) == 1 ? value : 0;
}

std::uint16_t Tag16(TIFF* tiff, ttag_t tag) {
  std::uint16_t value = 0;
  return TIFFGetFieldDefaulted(tiff, tag, &value) == 1 ? value : 0;
}

}  // namespace

std::unique_ptr<TiffTileFile> TiffTileFile::Open(const std::string& path, int width, int height,
                                                 int bands, std::string& error) {
  std::unique_ptr<TiffTileFile> file(new TiffTileFile);
  file->path_ = path;
  file->handle_ = std::make_unique<Handle>();
  file->handle_->tiff = TIFFOpen(path.c_str(), "r+");
  TIFF* tiff = file->handle_->tiff;
  if (tiff == nullptr) {
    error = "cannot reopen " + path + " to write its tiles";
    return nullptr;
  }
  // Raw tiles bypass libtiff's encoder, so a tag that disagreed with them would go unnoticed later
  // and make readers decode the pixels wrongly.
  const bool layout =
      TIFFIsTiled(tiff) && Tag32(tiff, TIFFTAG_IMAGEWIDTH) == static_cast<std::uint32_t>(width) &&
      Tag32(tiff, TIFFTAG_IMAGELENGTH) == static_cast<std::uint32_t>(height) &&
      Tag32(tiff, TIFFTAG_TILEWIDTH) == kTileBlockEdgePx &&
      Tag32(tiff, TIFFTAG_TILELENGTH) == kTileBlockEdgePx &&
      Tag16(tiff, TIFFTAG_SAMPLESPERPIXEL) == bands && Tag16(tiff, TIFFTAG_BITSPERSAMPLE) == 8 &&
      Tag16(tiff, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_CONTIG &&
      Tag16(tiff, TIFFTAG_COMPRESSION) == COMPRESSION_ADOBE_DEFLATE &&
      Tag16(tiff, TIFFTAG_PREDICTOR) == PREDICTOR_NONE;
  if (!layout) {
    error = path + " was not laid out as 256 x 256 deflated pixel-interleaved tiles";
    return nullptr;
  }
  // Rounded up so that a partial block counts: 1000 pixels give (1000 + 255) / 256 = 4 blocks.
  file->blocksAcross_ = (width + kTileBlockEdgePx - 1) / kTileBlockEdgePx;
  file->blocksDown_ = (height + kTileBlockEdgePx - 1) / kTileBlockEdgePx;
  file->bands_ = bands;
  return file;
}

TiffTileFile::~TiffTileFile() = default;

bool TiffTileFile::Append(const DeflatedTiles& tiles, std::string& error) {
  if (tiles.bands != bands_ || tiles.blocksAcross != blocksAcross_ || tiles.firstBlockRow < 0 ||
      tiles.firstBlockRow + tiles.blockRows > blocksDown_ ||
      tiles.tiles.size() != static_cast<std::size_t>(tiles.blockRows) * blocksAcross_) {
    error = "a strip's tiles do not fit " + path_;
    return false;
  }
  // TIFF numbers tiles row by row: with 4 blocks across, a strip from block row 2 starts at tile
  // 8.
  const std::uint32_t first = static_cast<std::uint32_t>(tiles.firstBlockRow) * blocksAcross_;
  for (std::size_t i = 0; i < tiles.tiles.size(); ++i) {
    const host::Bytes& tile = tiles.tiles[i];
    const tmsize_t size = static_cast<tmsize_t>(tile.size());
    if (TIFFWriteRawTile(handle_->tiff, first + static_cast<std::uint32_t>(i),
                         const_cast<std::uint8_t*>(tile.data()), size) != size) {
      error = "cannot write " + path_;
      return false;
    }
  }
  return true;
}

bool TiffTileFile::Close(std::string& error) {
  // Flushed separately because TIFFClose returns no result.
  const bool flushed = TIFFFlush(handle_->tiff) == 1;
  TIFFClose(handle_->tiff);
  // Keeps Handle's destructor from closing the file a second time.
  handle_->tiff = nullptr;
  if (!flushed) error = "cannot complete " + path_;
  return flushed;
}

}  // namespace velkor::render
