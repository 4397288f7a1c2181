// The tool's command line: what the user asks for, checked before anything
// is loaded or fetched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/session/geo_rect.h"
#include "host/session/rectangle_render.h"
#include "host/sources/http_fetcher.h"

namespace velkor::render {

// SyntheticPhoto: the synthetic source in its photographic texture.
enum class SourceKind { Synthetic, SyntheticPhoto, Http };
// The output's CRS: longitude/latitude, or Web Mercator, whose image is made
// one plug-in request per row (host/session/web_mercator.h).
enum class OutputSrs { Geographic, WebMercator };

struct Options {
  bool help = false;
  bool version = false;
  std::string layer;  // "sat", "map" or "hybrid"
  OutputSrs srs = OutputSrs::Geographic;
  // The centres of the first and the last pixel: in degrees the plug-in's
  // rectangle; in EPSG:3857, metres.
  host::GeoRect rect;
  // --extent as given (the image's outer edges), when it was.
  std::optional<host::GeoRect> extent;
  int width = 0;
  int height = 0;
  std::optional<int> zoom;
  std::string out;     // .tif, .tiff, .png, .jpg, .jpeg, or any name with --format
  std::string format;  // GDAL driver; empty: the one of out's extension
  std::vector<std::string> creationOptions;  // --co NAME=VALUE, in order
  bool alpha = true;                         // false: --no-alpha
  std::size_t maxMemoryMb = 1024;
  int threads = 0;     // 0: one per core
  std::string plugin;  // empty: the one beside the tool
  SourceKind source = SourceKind::Synthetic;
  host::HttpOptions http;  // deadlineSeconds: --deadline
  int hostFailures = 5;    // in a row that open a host's breaker; 0: none
  std::size_t maxTiles = host::kDefaultMaxTiles;
  bool allowMissing = false;  // tiles that failed count as missing
  bool allowEmpty = false;    // an output without imagery is written all the same
  bool quiet = false;         // no progress
  bool verbose = false;       // stage times and the URLs fetched
  bool listUrls = false;
};

struct ParsedCommandLine {
  bool ok = false;
  std::string error;  // one line, when !ok
  Options options;
};

// args without the program name. Options take their value as the next
// argument or after '=' (--zoom 14, --zoom=14).
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();

}  // namespace velkor::render
