#include "render/outputs/raster_output.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "host/codecs/png_encoder.h"
#include "render/outputs/tiff_tile_file.h"
#include "render/outputs/world_file.h"

namespace velkor::render {

namespace {

// Whole rows of blocks in GDAL's cache, so that a block is written once,
// when complete, and compressed while the next strip fills the next row;
// for very wide images less, since strips of whole block rows complete each
// block they touch anyway.
constexpr std::size_t kCachedBlockRows = 3;
constexpr std::size_t kMinCacheBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxCacheBytes = std::size_t{256} << 20;

std::string LastGdalError(const std::string& what) {
  const char* message = CPLGetLastErrorMsg();
  return what + (message != nullptr && *message != 0 ? std::string(": ") + message : "");
}

bool HasOption(const std::vector<std::string>& options, const char* name) {
  for (const std::string& option : options) {
    if (EQUALN(option.c_str(), name, std::strlen(name)) && option[std::strlen(name)] == '=') {
      return true;
    }
  }
  return false;
}

// GDAL's string list of options; freed with the object.
class OptionList {
 public:
  explicit OptionList(const std::vector<std::string>& options) {
    for (const std::string& option : options) list_ = CSLAddString(list_, option.c_str());
  }
  ~OptionList() { CSLDestroy(list_); }
  OptionList(const OptionList&) = delete;
  OptionList& operator=(const OptionList&) = delete;
  char** get() const { return list_; }

 private:
  char** list_ = nullptr;
};

// Pixel (0, 0) is centred on (west, north): the image's outer edge lies half
// a pixel further out on every side.
void GeoTransformFor(const host::GeoRect& centres, int width, int height, double transform[6]) {
  const double dx = (centres.east - centres.west) / (width - 1);
  const double dy = (centres.north - centres.south) / (height - 1);
  transform[0] = centres.west - dx / 2;
  transform[1] = dx;
  transform[2] = 0;
  transform[3] = centres.north + dy / 2;
  transform[4] = 0;
  transform[5] = -dy;
}

bool Georeference(GDALDataset& dataset, const host::GeoRect& centres, int width, int height,
                  int bands, int epsg) {
  double transform[6];
  GeoTransformFor(centres, width, height, transform);
  OGRSpatialReference crs;
  if (crs.importFromEPSG(epsg) != OGRERR_NONE) return false;
  crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  if (dataset.SetGeoTransform(transform) != CE_None) return false;
  if (dataset.SetSpatialRef(&crs) != CE_None) return false;
  static constexpr GDALColorInterp kInterp[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand,
                                                GCI_AlphaBand};
  for (int b = 0; b < bands; ++b) dataset.GetRasterBand(b + 1)->SetColorInterpretation(kInterp[b]);
  return true;
}

// The image out of a stage in memory, row by row, encoded by the tool's own
// PNG encoder at GDAL's ZLEVEL with libpng's adaptive filters, as GDAL's
// driver would filter it; the georeferencing into the .aux.xml beside it,
// written by GDAL as its driver would have.
bool WritePngFromStage(GDALDataset& stage, const std::string& path, int width, int height,
                       int bands, int level, const host::GeoRect& centres, std::string& error) {
  int bandMap[4] = {1, 2, 3, 4};
  const GSpacing pixelSpace = bands;
  bool readFailed = false;
  const host::Bytes file = host::EncodePngDeflatedRows(
      width, height, bands,
      [&](int y, std::uint8_t* row) {
        readFailed = stage.RasterIO(GF_Read, 0, y, width, 1, row, width, 1, GDT_Byte, bands,
                                    bandMap, pixelSpace, pixelSpace * width, 1, nullptr) != CE_None;
        return !readFailed;
      },
      host::PngEncoding{level, host::PngFilter::Adaptive});
  if (readFailed) {
    error = LastGdalError("cannot read the image back from memory");
    return false;
  }
  if (file.empty()) {
    error = "cannot encode " + path + ": out of memory";
    return false;
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  const bool written =
      out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
  const int writeErrno = errno;
  const bool closed = out != nullptr && std::fclose(out) == 0;
  if (!written || !closed) {
    error = "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
    return false;
  }
  GDALDataset* png = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (png == nullptr) {
    error = LastGdalError("cannot open " + path + " again");
    return false;
  }
  double transform[6];
  GeoTransformFor(centres, width, height, transform);
  OGRSpatialReference wgs84;
  bool ok = wgs84.importFromEPSG(4326) == OGRERR_NONE;
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  ok = ok && png->SetGeoTransform(transform) == CE_None && png->SetSpatialRef(&wgs84) == CE_None;
  GDALClose(png);
  if (!ok || CPLGetLastErrorType() >= CE_Failure) {
    error = LastGdalError("cannot georeference " + path);
    return false;
  }
  return true;
}

void RemoveSidecars(const std::string& path, const std::string& worldFile) {
  std::remove((path + ".aux.xml").c_str());
  if (!worldFile.empty()) std::remove(worldFile.c_str());
}

// Errors reach the user in the tool's own line, with what failed; warnings
// (a creation option the driver does not know, say) as gdal_translate
// shows them, one line each.
void CPL_STDCALL ReportGdalWarning(CPLErr level, CPLErrorNum, const char* message) {
  if (level == CE_Warning && message != nullptr) {
    std::fprintf(stderr, "velkor-render: GDAL warning: %s\n", message);
  }
}

}  // namespace

void InitGdal() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    CPLSetErrorHandler(ReportGdalWarning);
  });
}

std::size_t RasterOutput::CacheBytesFor(int width) {
  const std::size_t blocks =
      (static_cast<std::size_t>(width) + kTileBlockEdgePx - 1) / kTileBlockEdgePx;
  const std::size_t rows = kCachedBlockRows * blocks * kTileBlockEdgePx * kTileBlockEdgePx * 4;
  return std::max(kMinCacheBytes, std::min(rows, kMaxCacheBytes));
}

std::unique_ptr<RasterOutput> RasterOutput::Create(
    const std::string& path, const OutputFormat& format, int width, int height, bool alpha,
    const host::GeoRect& centres, std::size_t memoryStageBytes, std::string& error, int epsg) {
  InitGdal();
  std::unique_ptr<RasterOutput> out(new RasterOutput);
  out->path_ = path;
  out->format_ = format;
  out->centres_ = centres;
  out->width_ = width;
  out->height_ = height;
  out->bands_ = alpha && format.holdsAlpha ? 4 : 3;
  if (!format.worldFileExtension.empty()) {
    const std::size_t dot = path.find_last_of('.');
    out->worldFile_ = path.substr(0, dot) + format.worldFileExtension;
  }
  RemoveSidecars(path, out->worldFile_);

  GDALDriver* driver = nullptr;
  std::string target = path;
  std::vector<std::string> options;
  if (format.directWrite) {
    driver = GetGDALDriverManager()->GetDriverByName(format.driver.c_str());
    options = format.creationOptions;
    if (format.driver == "GTiff") {
      if (!HasOption(options, "PHOTOMETRIC")) options.push_back("PHOTOMETRIC=RGB");
      if (out->bands_ == 4 && !HasOption(options, "ALPHA")) options.push_back("ALPHA=YES");
      // GDAL writes the header and the georeferencing, and no tiles: they
      // come deflated from the strips.
      if (format.TakesTiles()) options.push_back("SPARSE_OK=TRUE");
    }
  } else {
    const double bytes = static_cast<double>(width) * height * out->bands_;
    if (bytes <= static_cast<double>(memoryStageBytes)) {
      driver = GetGDALDriverManager()->GetDriverByName("MEM");
      target = "";
    } else {
      driver = GetGDALDriverManager()->GetDriverByName("GTiff");
      out->stagePath_ = path + ".part.tif";
      target = out->stagePath_;
      // Quick to write and to read back: the copy does the real compression.
      options = {"TILED=YES",
                 "COMPRESS=DEFLATE",
                 "ZLEVEL=1",
                 "BIGTIFF=YES",
                 "NUM_THREADS=" + format.compressionThreads,
                 "PHOTOMETRIC=RGB",
                 out->bands_ == 4 ? "ALPHA=YES" : "ALPHA=NO"};
    }
  }
  if (driver == nullptr) {
    error = "GDAL has no driver " + format.driver;
    return nullptr;
  }
  CPLErrorReset();
  const OptionList list(options);
  out->dataset_ = driver->Create(target.c_str(), width, height, out->bands_, GDT_Byte, list.get());
  if (out->dataset_ == nullptr) {
    error = LastGdalError("cannot create " + (target.empty() ? path : target));
    out->Discard();
    return nullptr;
  }
  if (!Georeference(*out->dataset_, centres, width, height, out->bands_, epsg)) {
    error = LastGdalError("cannot georeference " + path);
    out->Discard();
    return nullptr;
  }
  if (format.TakesTiles()) {
    GDALClose(out->dataset_);
    out->dataset_ = nullptr;
    if (CPLGetLastErrorType() >= CE_Failure) {
      error = LastGdalError("cannot create " + path);
      out->Discard();
      return nullptr;
    }
    out->tiles_ = TiffTileFile::Open(path, width, height, out->bands_, error);
    if (!out->tiles_) {
      out->Discard();
      return nullptr;
    }
  }
  return out;
}

RasterOutput::~RasterOutput() {
  if (!finished_) Discard();
}

void RasterOutput::Discard() {
  tiles_.reset();
  if (dataset_ != nullptr) GDALClose(dataset_);
  dataset_ = nullptr;
  if (!stagePath_.empty()) std::remove(stagePath_.c_str());
  if (format_.directWrite || stagePath_.empty()) std::remove(path_.c_str());
  RemoveSidecars(path_, worldFile_);
}

bool RasterOutput::WriteRows(int firstRow, int rows, const std::uint8_t* pixels,
                             std::string& error) {
  if (dataset_ == nullptr) {
    error = path_ + " takes tiles, not rows";
    return false;
  }
  CPLErrorReset();
  int bandMap[4] = {1, 2, 3, 4};
  const GSpacing pixelSpace = bands_;
  // In the file's own pixel order, GDAL copies whole pixels into its blocks,
  // several times faster than band by band.
  if (dataset_->RasterIO(GF_Write, 0, firstRow, width_, rows, const_cast<std::uint8_t*>(pixels),
                         width_, rows, GDT_Byte, bands_, bandMap, pixelSpace, pixelSpace * width_,
                         1, nullptr) != CE_None) {
    error = LastGdalError("cannot write " + path_);
    return false;
  }
  return true;
}

bool RasterOutput::WriteTiles(const DeflatedTiles& tiles, std::string& error) {
  if (!tiles_) {
    error = path_ + " takes rows, not tiles";
    return false;
  }
  CPLErrorReset();
  if (tiles_->Append(tiles, error)) return true;
  error = LastGdalError(error);
  return false;
}

bool RasterOutput::Finish(std::string& error) {
  CPLErrorReset();
  if (tiles_) {
    const bool closed = tiles_->Close(error);
    tiles_.reset();
    if (!closed) {
      error = LastGdalError(error);
      Discard();
      return false;
    }
    finished_ = true;
    return true;
  }
  dataset_->FlushCache(false);
  bool ok = CPLGetLastErrorType() < CE_Failure;
  if (ok && format_.pngDeflateLevel > 0 && stagePath_.empty()) {
    std::string pngError;
    if (!WritePngFromStage(*dataset_, path_, width_, height_, bands_, format_.pngDeflateLevel,
                           centres_, pngError)) {
      error = pngError;
      Discard();
      return false;
    }
  } else if (ok && !format_.directWrite) {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(format_.driver.c_str());
    const OptionList list(format_.creationOptions);
    GDALDataset* copy =
        driver->CreateCopy(path_.c_str(), dataset_, FALSE, list.get(), nullptr, nullptr);
    ok = copy != nullptr;
    if (copy != nullptr) {
      copy->FlushCache(true);
      ok = CPLGetLastErrorType() < CE_Failure;
      GDALClose(copy);
    }
  }
  if (ok) {
    GDALClose(dataset_);
    dataset_ = nullptr;
    ok = CPLGetLastErrorType() < CE_Failure;
  }
  if (ok && !worldFile_.empty()) {
    const std::string text = WorldFileText(centres_, width_, height_);
    std::ofstream world(worldFile_, std::ios::binary | std::ios::trunc);
    world << text;
    world.close();
    ok = static_cast<bool>(world);
  }
  if (!ok) {
    error = LastGdalError("cannot write " + path_);
    Discard();
    return false;
  }
  if (!stagePath_.empty()) std::remove(stagePath_.c_str());
  finished_ = true;
  return true;
}

}  // namespace velkor::render
