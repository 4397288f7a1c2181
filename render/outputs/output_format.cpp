#include "render/outputs/output_format.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cctype>

namespace velkor::render {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() > tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Replaces NAME=... in options (names in any case, as GDAL reads them) or
// appends it.
void SetOption(std::vector<std::string>& options, const std::string& nameValue) {
  const std::string name = Lower(nameValue.substr(0, nameValue.find('=')));
  for (std::string& option : options) {
    if (Lower(option.substr(0, option.find('='))) == name) {
      option = nameValue;
      return;
    }
  }
  options.push_back(nameValue);
}

}  // namespace

std::string DriverForExtension(const std::string& path) {
  const std::string lower = Lower(path);
  if (EndsWith(lower, ".tif") || EndsWith(lower, ".tiff")) return "GTiff";
  if (EndsWith(lower, ".png")) return "PNG";
  if (EndsWith(lower, ".jpg") || EndsWith(lower, ".jpeg")) return "JPEG";
  return "";
}

bool ResolveOutputFormat(const std::string& driverName, const std::vector<std::string>& userOptions,
                         int threads, OutputFormat& format, std::string& error) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
  if (driver == nullptr) {
    error = "--format: GDAL has no driver " + driverName + " (gdalinfo --formats lists them)";
    return false;
  }
  const bool raster = driver->GetMetadataItem(GDAL_DCAP_RASTER) != nullptr;
  const bool create = driver->GetMetadataItem(GDAL_DCAP_CREATE) != nullptr;
  const bool createCopy = driver->GetMetadataItem(GDAL_DCAP_CREATECOPY) != nullptr;
  if (!raster || (!create && !createCopy) || driverName == "MEM") {
    error = "--format: GDAL's driver " + driverName + " cannot create raster files";
    return false;
  }

  format = OutputFormat{};
  format.driver = driverName;
  format.directWrite = create;
  if (threads > 0) format.compressionThreads = std::to_string(threads);
  const std::string numThreads = "NUM_THREADS=" + format.compressionThreads;
  if (driverName == "GTiff") {
    // Tiled and compressed on the tool's threads; BigTIFF only where a
    // classic TIFF could overflow, so that small files stay readable
    // everywhere.
    format.creationOptions = {"TILED=YES", "COMPRESS=DEFLATE", "BIGTIFF=IF_SAFER", numThreads};
  } else if (driverName == "COG") {
    format.creationOptions = {numThreads, "BIGTIFF=IF_SAFER"};
  } else if (driverName == "PNG") {
    format.worldFileExtension = ".pgw";
  } else if (driverName == "JPEG") {
    format.worldFileExtension = ".jgw";
    format.holdsAlpha = false;
  }
  for (const std::string& option : userOptions) SetOption(format.creationOptions, option);
  return true;
}

}  // namespace velkor::render
