/*
 * Opens a raster through GDAL and copies what the library reports, header facts first and then the
 * pixels of each band, into a plain struct, so a caller holds no GDAL handle. If the file does not
 * open, the struct keeps its defaults; if a band fails to read, opened goes back to false while
 * the header fields stay filled.
 */
#include "raster_file.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <memory>

namespace velkor::render::test {

RasterFile ReadRaster(const std::filesystem::path& path) {
  GDALAllRegister();
  RasterFile raster;
  std::unique_ptr<GDALDataset> dataset(
      GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset) return raster;
  raster.opened = true;
  raster.driver = dataset->GetDriverName();
  raster.width = dataset->GetRasterXSize();
  raster.height = dataset->GetRasterYSize();
  raster.hasGeoTransform = dataset->GetGeoTransform(raster.geoTransform) == CE_None;
  if (const OGRSpatialReference* srs = dataset->GetSpatialRef()) {
    const char* name = srs->GetAuthorityName(nullptr);
    const char* code = srs->GetAuthorityCode(nullptr);
    // Either pointer is null when the SRS names no authority, and std::string cannot be built from
    // null.
    if (name != nullptr && code != nullptr) raster.srsAuthority = std::string(name) + ":" + code;
  }
  if (char** items = dataset->GetMetadata("IMAGE_STRUCTURE")) {
    for (char** item = items; *item != nullptr; ++item) {
      const std::string text = *item;
      const std::size_t eq = text.find('=');
      // Cuts at the first '=', so "INTERLEAVE=PIXEL" is stored as PIXEL under INTERLEAVE.
      if (eq != std::string::npos) raster.imageStructure[text.substr(0, eq)] = text.substr(eq + 1);
    }
  }
  if (char** files = dataset->GetFileList()) {
    for (char** file = files; *file != nullptr; ++file) {
      raster.files.push_back(std::filesystem::path(*file).filename().string());
    }
    // Unlike the metadata list, which the dataset owns, the file list belongs to the caller.
    CSLDestroy(files);
  }
  // GDAL counts bands from 1, so band 1 lands in bands[0].
  for (int b = 1; b <= dataset->GetRasterCount(); ++b) {
    GDALRasterBand* band = dataset->GetRasterBand(b);
    if (b == 1) band->GetBlockSize(&raster.blockWidth, &raster.blockHeight);
    raster.colourInterp.push_back(GDALGetColorInterpretationName(band->GetColorInterpretation()));
    host::Bytes pixels(static_cast<std::size_t>(raster.width) * raster.height);
    if (band->RasterIO(GF_Read, 0, 0, raster.width, raster.height, pixels.data(), raster.width,
                       raster.height, GDT_Byte, 0, 0, nullptr) != CE_None) {
      raster.opened = false;
    }
    raster.bands.push_back(std::move(pixels));
  }
  return raster;
}

}  // namespace velkor::render::test
