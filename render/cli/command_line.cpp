#include "render/cli/command_line.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "render/session/extent.h"

namespace velkor::render {

namespace {

constexpr int kMinEdgePx = 2;  // a single row or column has no pixel size
constexpr int kMaxEdgePx = 16384;

bool ParseInt(const std::string& text, long min, long max, long& out) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseDouble(const std::string& text, double& out) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || !std::isfinite(value)) return false;
  out = value;
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool EndsWithPng(const std::string& path) {
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".png" && path[path.size() - 5] != '/';
}

// Options that take a value. A name neither here nor among the flags is
// unknown, wherever it stands.
constexpr const char* kValueOptions[] = {
    "--layer",   "--bbox",       "--extent", "--size",     "--resolution",      "--zoom",
    "--out",     "--plugin",     "--source", "--jobs",     "--connect-timeout", "--timeout",
    "--retries", "--connect-to", "--cache",  "--max-tiles"};
constexpr const char* kFlags[] = {
    "--help",    "-h",        "--version", "--quiet",     "-q",
    "--verbose", "--offline", "--refresh", "--list-urls", "--allow-missing"};

bool IsOneOf(const std::string& name, const char* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (name == names[i]) return true;
  }
  return false;
}

bool IsValueOption(const std::string& name) {
  return IsOneOf(name, kValueOptions, std::size(kValueOptions));
}
bool IsFlag(const std::string& name) { return IsOneOf(name, kFlags, std::size(kFlags)); }

// WEST,SOUTH,EAST,NORTH in degrees, each pair in order.
bool ParseRect(const std::string& v, GeoRect& rect, std::string& expected) {
  const std::vector<std::string> parts = Split(v, ',');
  double c[4];
  expected = "WEST,SOUTH,EAST,NORTH in degrees";
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (!ParseDouble(parts[i], c[i])) return false;
  }
  rect = GeoRect{c[0], c[1], c[2], c[3]};
  if (!(rect.west >= -180 && rect.west < rect.east && rect.east <= 180)) {
    expected = "-180 <= WEST < EAST <= 180";
    return false;
  }
  if (!(rect.south >= -90 && rect.south < rect.north && rect.north <= 90)) {
    expected = "-90 <= SOUTH < NORTH <= 90";
    return false;
  }
  return true;
}

// A host name, an IPv4 address or a bracketed IPv6 address, then a port.
bool ValidConnectTo(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string host = text.substr(0, colon);
  long port = 0;
  if (!ParseInt(text.substr(colon + 1), 1, 65535, port)) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (std::size_t i = 1; i + 1 < host.size(); ++i) {
      const char c = host[i];
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  return true;
}

struct Parser {
  Options& o;
  std::string& error;
  bool cacheGiven = false;
  bool httpOnlyGiven = false;
  std::string httpOnlyName;
  std::optional<double> resolutionX, resolutionY;

  bool Bad(const std::string& option, const std::string& expected, const std::string& got) {
    error = option + ": expected " + expected + ", got '" + got + "'";
    return false;
  }

  void HttpOnly(const std::string& name) {
    if (!httpOnlyGiven) httpOnlyName = name;
    httpOnlyGiven = true;
  }

  bool Value(const std::string& name, const std::string& v) {
    long n = 0;
    double d = 0;
    if (name == "--layer") {
      if (v != "sat" && v != "map" && v != "hybrid") return Bad(name, "sat, map or hybrid", v);
      o.layer = v;
    } else if (name == "--bbox" || name == "--extent") {
      GeoRect rect;
      std::string expected;
      if (!ParseRect(v, rect, expected)) return Bad(name, expected, v);
      o.rect = rect;
      if (name == "--extent") o.extent = rect;
    } else if (name == "--resolution") {
      const std::vector<std::string> parts = Split(v, ',');
      double x = 0, y = 0;
      if (parts.size() > 2 || !ParseDouble(parts[0], x) ||
          !ParseDouble(parts.size() == 2 ? parts[1] : parts[0], y) || !(x > 0) || !(y > 0)) {
        return Bad(name, "DEGREES or X,Y, degrees per pixel above 0", v);
      }
      resolutionX = x;
      resolutionY = y;
    } else if (name == "--size") {
      const std::vector<std::string> parts = Split(v, 'x');
      long w = 0, h = 0;
      if (parts.size() != 2 || !ParseInt(parts[0], kMinEdgePx, kMaxEdgePx, w) ||
          !ParseInt(parts[1], kMinEdgePx, kMaxEdgePx, h)) {
        return Bad(name, "WIDTHxHEIGHT, each 2 to 16384 pixels", v);
      }
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
    } else if (name == "--zoom") {
      if (!ParseInt(v, 0, 99, n)) return Bad(name, "a zoom level such as 14", v);
      o.zoom = static_cast<int>(n);
    } else if (name == "--out") {
      if (!EndsWithPng(v)) return Bad(name, "a file name ending in .png", v);
      o.out = v;
    } else if (name == "--plugin") {
      if (v.empty()) return Bad(name, "the plug-in library's file", v);
      o.plugin = v;
    } else if (name == "--source") {
      if (v == "synthetic") {
        o.source = SourceKind::Synthetic;
      } else if (v == "http") {
        o.source = SourceKind::Http;
      } else {
        return Bad(name, "synthetic or http", v);
      }
    } else if (name == "--jobs") {
      if (!ParseInt(v, 1, 64, n)) return Bad(name, "1 to 64 transfers", v);
      o.http.jobs = static_cast<int>(n);
      HttpOnly(name);
    } else if (name == "--connect-timeout" || name == "--timeout") {
      if (!ParseDouble(v, d) || d <= 0 || d > 3600) return Bad(name, "seconds, up to 3600", v);
      (name == "--timeout" ? o.http.timeoutMs : o.http.connectTimeoutMs) =
          static_cast<long>(std::ceil(d * 1000));
      HttpOnly(name);
    } else if (name == "--retries") {
      if (!ParseInt(v, 0, 10, n)) return Bad(name, "0 to 10", v);
      o.http.retries = static_cast<int>(n);
      HttpOnly(name);
    } else if (name == "--connect-to") {
      if (!ValidConnectTo(v)) return Bad(name, "HOST:PORT", v);
      o.http.connectTo = v;
      HttpOnly(name);
    } else if (name == "--cache") {
      if (v.empty()) return Bad(name, "a folder", v);
      o.http.cacheDir = v;
      cacheGiven = true;
      HttpOnly(name);
    } else if (name == "--max-tiles") {
      if (!ParseInt(v, 1, 65536, n)) return Bad(name, "1 to 65536 tiles", v);
      o.maxTiles = static_cast<std::size_t>(n);
    } else {
      error = "unknown option " + name + " (see --help)";
      return false;
    }
    return true;
  }

  bool Flag(const std::string& name) {
    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else if (name == "--verbose") {
      o.verbose = true;
    } else if (name == "--list-urls") {
      o.listUrls = true;
    } else if (name == "--quiet" || name == "-q") {
      o.quiet = true;
    } else if (name == "--offline") {
      o.http.offline = true;
      HttpOnly(name);
    } else if (name == "--refresh") {
      o.http.refresh = true;
      HttpOnly(name);
    } else if (name == "--allow-missing") {
      o.allowMissing = true;
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  Parser parser{o, parsed.error, false, false, {}, {}, {}};
  // Help wins over every mistake around it.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      parsed.ok = true;
      return parsed;
    }
  }
  int rects = 0, sizes = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    const std::size_t eq = name.find('=');
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (!value && parser.Flag(name)) continue;
    if (name.empty() || name[0] != '-') {
      parsed.error = "unexpected argument '" + name + "' (see --help)";
      return parsed;
    }
    if (IsFlag(name)) {
      parsed.error = name + " takes no value";
      return parsed;
    }
    if (!IsValueOption(name)) {
      parsed.error = "unknown option " + name + " (see --help)";
      return parsed;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        parsed.error = name + " needs a value";
        return parsed;
      }
      value = args[++i];
    }
    if (!parser.Value(name, *value)) return parsed;
    rects += name == "--bbox" || name == "--extent";
    sizes += name == "--size" || name == "--resolution";
  }
  if (o.version) {
    parsed.ok = true;
    return parsed;
  }
  const bool needsOut = !o.listUrls;
  const char* missing = o.layer.empty()             ? "--layer"
                        : rects == 0                ? "--bbox or --extent"
                        : sizes == 0                ? "--size or --resolution"
                        : needsOut && o.out.empty() ? "--out"
                                                    : nullptr;
  if (missing != nullptr) {
    parsed.error = std::string("missing ") + missing + " (see --help)";
    return parsed;
  }
  if (rects > 1) {
    parsed.error = "give one of --bbox and --extent, once";
    return parsed;
  }
  if (sizes > 1) {
    parsed.error = "give one of --size and --resolution, once";
    return parsed;
  }
  if (parser.resolutionX) {
    // Pixels of --extent tile its edges; those of --bbox run from centre
    // to centre, one more than the steps between them.
    const bool betweenCentres = !o.extent;
    const std::optional<int> w = PixelsForResolution(o.rect.east - o.rect.west, *parser.resolutionX,
                                                     betweenCentres, kMinEdgePx, kMaxEdgePx);
    const std::optional<int> h = PixelsForResolution(
        o.rect.north - o.rect.south, *parser.resolutionY, betweenCentres, kMinEdgePx, kMaxEdgePx);
    if (!w || !h) {
      parsed.error = "--resolution: gives an image outside 2 to " + std::to_string(kMaxEdgePx) +
                     " pixels a side for this rectangle";
      return parsed;
    }
    o.width = *w;
    o.height = *h;
  }
  if (o.extent) o.rect = PixelCentresOfExtent(*o.extent, o.width, o.height);
  if (o.source != SourceKind::Http && parser.httpOnlyGiven) {
    parsed.error = parser.httpOnlyName + " needs --source http";
    return parsed;
  }
  if ((o.http.offline || o.http.refresh) && !parser.cacheGiven) {
    parsed.error = std::string(o.http.offline ? "--offline" : "--refresh") + " needs --cache DIR";
    return parsed;
  }
  if (o.http.offline && o.http.refresh) {
    parsed.error = "--offline and --refresh exclude each other";
    return parsed;
  }
  parsed.ok = true;
  return parsed;
}

std::string HelpText() {
  return R"(Usage: velkor-render --layer sat|map|hybrid --bbox|--extent W,S,E,N
                     --size WxH|--resolution DEG --out FILE.png [options]
       velkor-render --version

Renders a longitude/latitude rectangle of one provider layer into a PNG,
through the VelkorData plug-in exactly as the map viewer drives it, and
writes FILE.pgw (world file) and FILE.prj (WGS 84, EPSG:4326) beside it so
that the image opens in place in any GIS.

Required:
  --layer KIND         sat (aerial imagery), map (map sheets) or hybrid
  --extent W,S,E,N     the image's outer edges in degrees of longitude and
                       latitude, as gdal_translate -projwin and gdalwarp -te
                       give them: the image's corners lie on them
  --bbox W,S,E,N       or the rectangle of the pixel centres: pixel (0,0) is
                       centred on (W,N), the last pixel on (E,S)
  --size WxH           output size in pixels, 2 to 16384 each way
  --resolution D|X,Y   or the pixel size in degrees (as gdal's -tr); the size
                       is the nearest whole number of pixels
  --out FILE.png       the image; FILE.pgw and FILE.prj go beside it (not
                       needed with --list-urls)

Options:
  --zoom Z             provider zoom 8 (coarse) to 19 (fine); below 8 is
                       served as 8. Default: the zoom whose metres per pixel
                       best match the output's, or the finest coarser one
                       that --max-tiles allows; the tool says which and why
  --source KIND        synthetic (default): a built-in stand-in for the
                       provider's tile service, no network needed;
                       http: download the plug-in's URLs
  --plugin PATH        the plug-in library (default: the one beside the tool)
  --max-tiles N        refuse requests of more than N tiles (default 2048)
  --list-urls          print the URL of every tile the render would download,
                       one a line, and download nothing
  --allow-missing      render also when tiles failed (after their retries),
                       as missing tiles, and say how many
  --quiet, -q          no progress (on a terminal one line redrawn in place,
                       elsewhere a line at every 10 %)
  --verbose            also the URLs fetched and the time of each stage
                       (download, decode, compose, write), on stderr
  --version            the tool's version and the plug-in's names
  --help, -h           this text

Options of --source http:
  --jobs N             parallel transfers, 1 to 64 (default 8)
  --connect-timeout S  seconds to connect, per attempt (default 10)
  --timeout S          seconds for a whole transfer, per attempt (default 60)
  --retries N          further attempts after a time-out, a refused or reset
                       connection, a body cut short or no tile, 408, 429
                       or 5xx, with doubling back-off from 0.5 s, honouring
                       Retry-After (default 3)
  --connect-to H:P     connect to host H, port P for every tile host name
                       (the URLs and their Host header stay as they are)
  --cache DIR          keep downloaded tiles in DIR and use them again; only
                       files that decode as tiles are kept, and an entry
                       that does not is fetched again
  --offline            use only --cache; a tile not in it fails (missing
                       tiles are never cached: add --allow-missing)
  --refresh            fetch every tile again and replace what --cache holds
                       (a tile the server no longer has leaves it)

Missing tiles:
  A tile the server answers with 404, 410 or 204 does not exist: it comes
  out white, the run goes on and says how many were missing. Any other
  failure that outlives its retries ends the run with status 5, naming the
  first URL and how many failed, unless --allow-missing is given.

Exit status:
  0 done; 2 bad command line; 3 the plug-in did not load or refused the
  layer; 4 no tiles: the rectangle leaves the provider's coverage (the
  message names the corners and where the coverage lies), the zoom is above
  19, or the request needs too many tiles (the message says how many, and
  a --max-tiles or --zoom that would do); 5 tiles failed (see Missing tiles);
  6 no imagery (an empty aerial result, or placeholders only); 7 the output
  cannot be written (its folder is checked before anything is downloaded);
  8 the plug-in failed otherwise.

Example:
  velkor-render --layer sat --extent 4.6,51.9,5.4,52.3 --size 1024x820 \
                --out sample.png
)";
}

}  // namespace velkor::render
