// An output file as GDAL reads it back: what a GIS sees when it opens it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/codecs/image.h"

namespace velkor::render::test {

struct RasterFile {
  bool opened = false;
  std::string driver;
  int width = 0, height = 0;
  int blockWidth = 0, blockHeight = 0;
  std::vector<std::string> colourInterp;  // per band: "Red", ..., "Alpha"
  std::vector<host::Bytes> bands;         // one byte a pixel, rows top first
  bool hasGeoTransform = false;
  double geoTransform[6] = {};
  std::string srsAuthority;  // "EPSG:4326"
  std::map<std::string, std::string> imageStructure;
  std::vector<std::string> files;  // GDAL's file list, names only
};

RasterFile ReadRaster(const std::filesystem::path& path);

}  // namespace velkor::render::test
