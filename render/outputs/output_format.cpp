#include "render/outputs/output_format.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cctype>

#include "host/options/option_value.h"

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

bool IsYes(const std::string& value) {
  const std::string v = Lower(value);
  return v == "yes" || v == "true" || v == "on" || v == "1";
}

// The deflate level of GeoTIFF options that the tool's own tiles satisfy,
// or 0. Anything it does not know (a predictor, another block size, a
// different compression, metadata) is left to GDAL, which knows them all.
int TileDeflateLevel(const std::vector<std::string>& options) {
  int level = 6;
  bool tiled = false, deflate = false;
  for (const std::string& option : options) {
    const std::size_t eq = option.find('=');
    if (eq == std::string::npos) return 0;
    const std::string name = Lower(option.substr(0, eq));
    const std::string value = option.substr(eq + 1);
    if (name == "tiled") {
      tiled = IsYes(value);
    } else if (name == "compress") {
      deflate = Lower(value) == "deflate";
    } else if (name == "zlevel") {
      long n = 0;
      if (!host::ReadInteger(value, 1, 12, n)) return 0;
      level = static_cast<int>(n);
    } else if (name == "blockxsize" || name == "blockysize") {
      if (value != "256") return 0;
    } else if (name == "interleave") {
      if (Lower(value) != "pixel") return 0;
    } else if (name == "photometric") {
      if (Lower(value) != "rgb") return 0;
    } else if (name != "bigtiff" && name != "num_threads" && name != "alpha") {
      return 0;
    }
  }
  return tiled && deflate ? level : 0;
}

// The ZLEVEL of PNG options that the tool's encoder satisfies, or 0. Every
// other option (WORLDFILE, text chunks, NBITS, ...) is left to GDAL.
int PngDeflateLevel(const std::vector<std::string>& options) {
  int level = 6;
  for (const std::string& option : options) {
    const std::size_t eq = option.find('=');
    if (eq == std::string::npos || Lower(option.substr(0, eq)) != "zlevel") return 0;
    const std::string value = option.substr(eq + 1);
    if (value.size() != 1 || value[0] < '1' || value[0] > '9') return 0;
    level = value[0] - '0';
  }
  return level;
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
  if (driverName == "GTiff") format.tileDeflateLevel = TileDeflateLevel(format.creationOptions);
  if (driverName == "PNG") format.pngDeflateLevel = PngDeflateLevel(format.creationOptions);
  return true;
}

}  // namespace velkor::render
