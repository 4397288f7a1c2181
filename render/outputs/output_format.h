// Which GDAL driver writes an output, and with which creation options: the
// format follows the file's extension unless --format names a driver, as
// gdal_translate's -of does.
#pragma once

#include <string>
#include <vector>

namespace velkor::render {

struct OutputFormat {
  std::string driver;        // GDAL's short name: GTiff, PNG, JPEG, COG, ...
  bool holdsAlpha = true;    // false: RGB only, whatever the data
  bool directWrite = false;  // rows go straight into the created file (GDAL Create)
  // NAME=VALUE, the tool's defaults first, then the user's --co, so that a
  // user's value replaces the default of the same name.
  std::vector<std::string> creationOptions;
  std::string worldFileExtension;  // ".pgw", ".jgw", or empty: none
  // GDAL's NUM_THREADS for compressing: as many as the tool's own threads,
  // so that --threads 1 keeps the whole run on one core.
  std::string compressionThreads = "ALL_CPUS";
  // A GeoTIFF in the tool's own layout (256 x 256 tiles, DEFLATE, no
  // predictor, options that change nothing else): the deflate level its
  // strips compress their tiles at, GDAL's ZLEVEL (default 6). 0: GDAL
  // lays out and compresses the pixels, as any other creation option asks.
  int tileDeflateLevel = 0;

  // A PNG with no creation option but ZLEVEL (GDAL's 1 to 9, default 6):
  // the level at which the tool's own encoder (host::DeflateZlib) writes it, from
  // a stage in memory. 0: GDAL's driver writes it, as any other option asks.
  int pngDeflateLevel = 0;

  // Whether the strips deflate the file's tiles themselves and the file
  // takes them as they are (RasterOutput::WriteTiles).
  bool TakesTiles() const { return directWrite && tileDeflateLevel > 0; }
};

// The driver named by the extension of path (.tif, .tiff, .png, .jpg,
// .jpeg, any case), or "" when there is none.
std::string DriverForExtension(const std::string& path);

// Checks that the driver exists, writes rasters and can create a file, and
// fills in the rest; threads: the tool's threads (0: every core), the
// compression's too unless the user names NUM_THREADS. GDAL's drivers must be
// registered. false, with one line in error, otherwise.
bool ResolveOutputFormat(const std::string& driver, const std::vector<std::string>& userOptions,
                         int threads, OutputFormat& format, std::string& error);

}  // namespace velkor::render
