// The output file, written through GDAL strip by strip: straight into the
// file where the driver can create one, otherwise into a stage (in memory
// when small, a temporary GeoTIFF beside the output when not) that GDAL
// copies into the format at the end (a PNG of ZLEVEL alone from a stage in
// memory: the host's PNG encoder writes it, GDAL its .aux.xml). A GeoTIFF in
// the tool's own tiling and compression is created by GDAL and then takes
// the strips as tiles that their threads deflated (TiffTileFile).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/codecs/image.h"
#include "render/outputs/deflated_tiles.h"
#include "render/outputs/output_format.h"
#include "host/session/geo_rect.h"

class GDALDataset;

namespace velkor::render {

class TiffTileFile;
class UnfinishedFile;

class RasterOutput {
 public:
  // centres: the first and the last pixel centres in the CRS epsg (4326:
  // longitude/latitude, as the plug-in takes them; 3857: metres). alpha: a fourth band. Every file
  // is written under a temporary name beside path (UnfinishedFile), so that GDAL reads no sidecar
  // of an earlier output back, and what was at path stays until Finish puts the new files in place.
  // A driver that only copies gets a stage in memory when the image fits memoryStageBytes, else a
  // temporary GeoTIFF beside the output, so that a PNG of any size needs no more memory than its
  // strips. nullptr, with one line in error, on failure.
  static std::unique_ptr<RasterOutput> Create(const std::string& path, const OutputFormat& format,
                                              int width, int height, bool alpha,
                                              const host::GeoRect& centres,
                                              std::size_t memoryStageBytes, std::string& error,
                                              int epsg = 4326);
  RasterOutput(const RasterOutput&) = delete;
  RasterOutput& operator=(const RasterOutput&) = delete;
  // Without Finish: the partial output and the stage are removed; nothing
  // at the output's own names is touched.
  ~RasterOutput();

  // Rows firstRow .. firstRow + rows - 1 of the whole image, pixel after
  // pixel in the file's band order: RGB, or RGBA with an alpha band
  // (WithAlpha), bands() bytes a pixel.
  bool WriteRows(int firstRow, int rows, const std::uint8_t* pixels, std::string& error);

  int bands() const { return bands_; }

  // Whether the strips come as deflated tiles (WriteTiles) instead of rows:
  // a GeoTIFF whose format TakesTiles.
  bool takesTiles() const { return tiles_ != nullptr; }
  bool WriteTiles(const DeflatedTiles& tiles, std::string& error);

  // Completes the file (and the copy out of the stage) and its world file,
  // then renames them into place, the image last; an earlier output's
  // .aux.xml goes when this one has none. On failure, the files written are
  // removed and what was at the output's names is as it was; a full file
  // system says "No space left on device".
  bool Finish(std::string& error);

  // Bytes of GDAL's block cache that an output of this width needs to
  // write each block once, whole.
  static std::size_t CacheBytesFor(int width);

  // The files written besides path, for the report.
  const std::string& worldFile() const { return worldFile_; }

 private:
  RasterOutput() = default;
  void Discard();
  bool Complete(std::string& error);
  bool PutInPlace(std::string& error);

  std::string path_;
  std::string target_;  // what path_ names, through a symbolic link if it is one
  // Under their temporary names: the image and GDAL's .aux.xml of it, the
  // stage (a temporary GeoTIFF, if any) and its own, the world file.
  std::unique_ptr<UnfinishedFile> file_, fileAux_, stage_, stageAux_, world_;
  std::string worldFile_;
  OutputFormat format_;
  host::GeoRect centres_;
  int width_ = 0, height_ = 0, bands_ = 0;
  GDALDataset* dataset_ = nullptr;       // the file itself or the stage
  std::unique_ptr<TiffTileFile> tiles_;  // or the file, taking tiles
  bool finished_ = false;
};

// GDAL's drivers registered, its messages kept from stderr (the tool reports
// failures in its own one line); once per process, from any thread.
void InitGdal();

}  // namespace velkor::render
