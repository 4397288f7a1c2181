#include "render/outputs/raster_output.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "host/codecs/png_encoder.h"
#include "render/outputs/tiff_tile_file.h"
#include "render/outputs/unfinished_files.h"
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
// Below this much room, a write that failed failed for want of room.
constexpr unsigned long long kNearlyFullBytes = 1 << 20;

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

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// A write that failed on a full file system says so: GDAL and its libraries
// report it in their own words ("Write error at scanline ...", "libpng:
// Write Error"), if at all.
std::string WriteFailure(const std::string& path, const std::string& detail) {
  const int cause = errno;
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  if (folder.empty()) folder = ".";
  struct statvfs fs {};
  const bool full = cause == ENOSPC || cause == EDQUOT ||
                    (statvfs(folder.c_str(), &fs) == 0 &&
                     static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kNearlyFullBytes);
  return full ? "cannot write " + path + ": " + std::strerror(ENOSPC) : detail;
}

// Errors reach the user in the tool's own line, with what failed; warnings
// (a creation option the driver does not know, say) as gdal_translate
// shows them, one line each.
void CPL_STDCALL ReportGdalWarning(CPLErr level, CPLErrorNum, const char* message) {
  if (level == CE_Warning && message != nullptr) {
    std::fprintf(stderr, "velkor-render: GDAL warning: %s\n", InFinishedNames(message).c_str());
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
  // GDAL writes every file under a name of its own beside the output; what
  // is at the output's names stays until the output is complete. An output
  // named through a symbolic link goes where the link points, as GDAL
  // would write it, and the link stays.
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    if (!ec) out->target_ = target.string();
  }
  if (out->target_.empty()) out->target_ = path;
  out->file_ = std::make_unique<UnfinishedFile>(UnfinishedName(out->target_));
  out->fileAux_ = std::make_unique<UnfinishedFile>(out->file_->path() + ".aux.xml");

  GDALDriver* driver = nullptr;
  std::string target = out->file_->path();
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
      out->stage_ = std::make_unique<UnfinishedFile>(UnfinishedName(path + ".stage.tif"));
      out->stageAux_ = std::make_unique<UnfinishedFile>(out->stage_->path() + ".aux.xml");
      target = out->stage_->path();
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
  errno = 0;
  const OptionList list(options);
  out->dataset_ = driver->Create(target.c_str(), width, height, out->bands_, GDT_Byte, list.get());
  if (out->dataset_ == nullptr) {
    error = InFinishedNames(WriteFailure(path, LastGdalError("cannot create " + path)));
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
      error = WriteFailure(path, LastGdalError("cannot create " + path));
      out->Discard();
      return nullptr;
    }
    out->tiles_ = TiffTileFile::Open(out->file_->path(), width, height, out->bands_, error);
    if (!out->tiles_) {
      error = InFinishedNames(error);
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
  // Only what the output wrote: never a file at the output's own names.
  for (UnfinishedFile* file :
       {file_.get(), fileAux_.get(), world_.get(), stage_.get(), stageAux_.get()}) {
    if (file != nullptr) file->Remove();
  }
}

bool RasterOutput::WriteRows(int firstRow, int rows, const std::uint8_t* pixels,
                             std::string& error) {
  if (dataset_ == nullptr) {
    error = path_ + " takes tiles, not rows";
    return false;
  }
  CPLErrorReset();
  errno = 0;
  int bandMap[4] = {1, 2, 3, 4};
  const GSpacing pixelSpace = bands_;
  // In the file's own pixel order, GDAL copies whole pixels into its blocks,
  // several times faster than band by band.
  if (dataset_->RasterIO(GF_Write, 0, firstRow, width_, rows, const_cast<std::uint8_t*>(pixels),
                         width_, rows, GDT_Byte, bands_, bandMap, pixelSpace, pixelSpace * width_,
                         1, nullptr) != CE_None) {
    error = InFinishedNames(WriteFailure(path_, LastGdalError("cannot write " + path_)));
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
  errno = 0;
  if (tiles_->Append(tiles, error)) return true;
  error = InFinishedNames(WriteFailure(path_, LastGdalError(error)));
  return false;
}

bool RasterOutput::Finish(std::string& error) {
  if (!Complete(error) || !PutInPlace(error)) {
    error = InFinishedNames(error);
    Discard();
    return false;
  }
  finished_ = true;
  return true;
}

bool RasterOutput::Complete(std::string& error) {
  CPLErrorReset();
  errno = 0;
  if (tiles_) {
    const bool closed = tiles_->Close(error);
    tiles_.reset();
    if (!closed) {
      error = WriteFailure(path_, LastGdalError(error));
      return false;
    }
  } else {
    dataset_->FlushCache(false);
    bool ok = CPLGetLastErrorType() < CE_Failure;
    if (ok && format_.pngDeflateLevel > 0 && !stage_) {
      std::string pngError;
      if (!WritePngFromStage(*dataset_, file_->path(), width_, height_, bands_,
                             format_.pngDeflateLevel, centres_, pngError)) {
        error = WriteFailure(path_, pngError);
        return false;
      }
    } else if (ok && !format_.directWrite) {
      GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(format_.driver.c_str());
      const OptionList list(format_.creationOptions);
      GDALDataset* copy =
          driver->CreateCopy(file_->path().c_str(), dataset_, FALSE, list.get(), nullptr, nullptr);
      ok = copy != nullptr;
      if (copy != nullptr) {
        copy->FlushCache(true);
        ok = CPLGetLastErrorType() < CE_Failure;
        GDALClose(copy);
        ok = ok && CPLGetLastErrorType() < CE_Failure;
      }
    }
    if (ok) {
      GDALClose(dataset_);
      dataset_ = nullptr;
      ok = CPLGetLastErrorType() < CE_Failure;
    }
    if (!ok) {
      error = WriteFailure(path_, LastGdalError("cannot write " + path_));
      return false;
    }
  }
  if (stage_) stage_->Remove();
  if (stageAux_) stageAux_->Remove();
  if (!worldFile_.empty()) {
    world_ = std::make_unique<UnfinishedFile>(UnfinishedName(worldFile_));
    errno = 0;
    std::ofstream world(world_->path(), std::ios::binary | std::ios::trunc);
    world << WorldFileText(centres_, width_, height_);
    world.close();
    if (!world) {
      error = WriteFailure(
          worldFile_, "cannot write " + worldFile_ +
                          (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
      return false;
    }
  }
  return true;
}

bool RasterOutput::PutInPlace(std::string& error) {
  // The sidecars first, the image last: a sidecar that cannot go in place
  // (a folder of its name, say) leaves the earlier output whole.
  BeginPuttingInPlace();
  bool ok = world_ == nullptr || world_->PutInPlace(worldFile_, error);
  const std::string aux = path_ + ".aux.xml";
  if (ok && Exists(fileAux_->path())) {
    ok = fileAux_->PutInPlace(aux, error);
  } else if (ok) {
    // An earlier output's georeferencing would be read back over this one's.
    std::remove(aux.c_str());
  }
  ok = ok && file_->PutInPlace(target_, error);
  EndPuttingInPlace();
  return ok;
}

}  // namespace velkor::render
