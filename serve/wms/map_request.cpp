/*
 * Turns the decoded key-value pairs of a WMS request into checked values, in separate passes over
 * the same QueryParams. ParseRequestHead settles the operation and the version; that version then
 * goes into ParseMapRequest, where it decides the CRS parameter's name and the axis order of BBOX.
 * ParseExceptionCanvas reads a few of the same parameters again through the same helpers, but
 * drops their errors. A helper that takes a WmsError stops at the first fault, has Fail fill the
 * error and returns false or null, so a client hears of one fault at a time.
 */
#include "serve/wms/map_request.h"

#include <charconv>
#include <cmath>

#include "host/options/option_value.h"

namespace velkor::serve {

namespace {

// Returns false so that a caller can report and leave in one statement, "return Fail(...)". Only
// code, message and status are set; the retry and connection fields keep what they had.
bool Fail(WmsError& error, WmsErrorCode code, std::string message) {
  error.code = code;
  error.message = std::move(message);
  error.httpStatus = 400;
  return false;
}

// Quoted for a message, cut short: a hostile value must not fill the log.
std::string Quote(const std::string& value) {
  // Counted in bytes: a value of 64 is shown whole, one of 65 as its first 64 and three dots.
  constexpr std::size_t kMaxShown = 64;
  if (value.size() <= kMaxShown) return "'" + value + "'";
  return "'" + value.substr(0, kMaxShown) + "...'";
}

// The result is a view into the caller's text and must not outlive it. Only spaces are taken off;
// tabs and line breaks never get this far, since QueryParams::Parse refuses control characters.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool ParseFinite(std::string_view text, double& out) {
  text = Trim(text);
  // A '+' sent bare has already been decoded to a space and trimmed, so a plus sign seen here was
  // sent as "%2B". One is dropped before the number is read.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return host::ReadFinite(text, out);
}

bool ParseInt(std::string_view text, long& out) { return host::ReadInteger(Trim(text), out); }

// Gives one more part than there are commas, empty ones included: "sat,,map" gives "sat", "" and
// "map", and an empty text gives one empty part. The callers rely on this to count positions and
// to notice a stray comma.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(',', start);
    // On the last part at is npos, and npos - start is still at least the length left, so substr
    // stops at the end of the text. The part is copied into a string, so it does not depend on
    // text afterwards.
    parts.emplace_back(Trim(std::string_view(text).substr(start, at - start)));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A value of nothing but spaces counts as missing. The pointer leads into params and holds only as
// long as that object is left unchanged; the value comes back untrimmed, so each parser trims for
// itself.
const std::string* Required(const QueryParams& params, const char* name, WmsError& error) {
  const std::string* value = params.Find(name);
  if (value == nullptr || Trim(*value).empty()) {
    Fail(error, WmsErrorCode::MissingParameterValue,
         std::string("the parameter ") + name + " is missing");
    return nullptr;
  }
  return value;
}

bool ParseLayers(const std::string& text, std::vector<std::string>& layers, WmsError& error) {
  layers.clear();
  for (const std::string& part : SplitCommas(text)) {
    std::string name;
    for (const std::string& known : LayerNames()) {
      // The server's own spelling is stored, not the client's, so "SAT" becomes "sat" and later
      // code can compare names exactly.
      if (EqualsIgnoringCase(part, known)) name = known;
    }
    // An empty part matches no known name either, so "sat," fails here instead of being read as
    // one layer.
    if (name.empty()) {
      return Fail(error, WmsErrorCode::LayerNotDefined,
                  "no layer " + Quote(part) + "; the layers are sat, map and hybrid");
    }
    // Order and repeats are kept, because the list is the drawing order from the bottom up.
    layers.push_back(name);
  }
  constexpr std::size_t kMaxLayers = 8;  // each is a full render; more is no real map
  if (layers.size() > kMaxLayers) {
    return Fail(error, WmsErrorCode::InvalidParameterValue,
                "LAYERS names more than " + std::to_string(kMaxLayers) + " layers");
  }
  return true;
}

// Has to run after ParseLayers, whose result gives layerCount. Nothing is handed back, since the
// default style is the only one; the check just refuses requests for another.
bool ParseStyles(const QueryParams& params, std::size_t layerCount, WmsError& error) {
  const std::string* styles = params.Find("STYLES");
  if (styles == nullptr || Trim(*styles).empty()) return true;
  const std::vector<std::string> parts = SplitCommas(*styles);
  // Empty entries count as well: for two layers "," is two default styles and passes, while
  // "default" alone is one style for two layers and fails.
  if (parts.size() != layerCount) {
    return Fail(error, WmsErrorCode::StyleNotDefined,
                "STYLES names " + std::to_string(parts.size()) + " styles for " +
                    std::to_string(layerCount) + " layers");
  }
  for (const std::string& part : parts) {
    if (!part.empty() && !EqualsIgnoringCase(part, "default")) {
      return Fail(error, WmsErrorCode::StyleNotDefined,
                  "no style " + Quote(part) + "; the layers have only the default style");
    }
  }
  return true;
}

// Whether BBOX comes latitude first and in which CRS, or false for a CRS
// the server lacks. The names clients send for the same CRS are taken too.
bool ParseCrs(const QueryParams& params, WmsVersion version, bool& latitudeFirst, MapCrs& mapCrs,
              WmsError& error) {
  // Kept for the error texts, so that they name the parameter of the client's own version even
  // when the value was found under the other name.
  const char* name = version == WmsVersion::V130 ? "CRS" : "SRS";
  const std::string* crs = params.Find(name);
  // A client that mixes the versions' names is understood all the same.
  if (crs == nullptr) crs = params.Find(version == WmsVersion::V130 ? "SRS" : "CRS");
  // The other name is tried only if the first is absent. A blank "CRS=" beside a filled SRS is
  // therefore reported as missing.
  if (crs == nullptr || Trim(*crs).empty()) {
    return Fail(error, WmsErrorCode::MissingParameterValue,
                std::string("the parameter ") + name + " is missing");
  }
  const std::string_view value = Trim(*crs);
  // Set ahead of the comparisons because both degree cases share it; the Web Mercator case
  // overwrites it.
  mapCrs = MapCrs::Geographic;
  if (EqualsIgnoringCase(value, "EPSG:4326") ||
      EqualsIgnoringCase(value, "urn:ogc:def:crs:EPSG::4326")) {
    // The EPSG definition's order is latitude, longitude; 1.1.1 predates
    // that rule and has every CRS longitude first.
    latitudeFirst = version == WmsVersion::V130;
    return true;
  }
  if (EqualsIgnoringCase(value, "CRS:84") ||
      EqualsIgnoringCase(value, "urn:ogc:def:crs:OGC:1.3:CRS84")) {
    latitudeFirst = false;
    return true;
  }
  if (EqualsIgnoringCase(value, "EPSG:3857") || EqualsIgnoringCase(value, "EPSG:900913") ||
      EqualsIgnoringCase(value, "urn:ogc:def:crs:EPSG::3857")) {
    latitudeFirst = false;  // easting, northing in both versions
    mapCrs = MapCrs::WebMercator;
    return true;
  }
  return Fail(error, WmsErrorCode::InvalidCrs,
              std::string(name) + " " + Quote(*crs) + " is not offered; use EPSG:4326" +
                  (version == WmsVersion::V130 ? ", CRS:84" : "") + " or EPSG:3857");
}

// Needs the axis order and the CRS from ParseCrs, so that has to succeed first. The extent is
// filled before the range and order checks, so after a false return it may hold refused values.
bool ParseBbox(const std::string& text, bool latitudeFirst, MapCrs crs, host::GeoRect& extent,
               WmsError& error) {
  const std::vector<std::string> parts = SplitCommas(text);
  double v[4] = {};
  bool numbers = parts.size() == 4;
  // The count is tested first and the loop stops at the first bad number, so parts is never
  // indexed past its end.
  for (std::size_t i = 0; numbers && i < 4; ++i) numbers = ParseFinite(parts[i], v[i]);
  if (!numbers) {
    return Fail(error, WmsErrorCode::InvalidParameterValue,
                "BBOX " + Quote(text) + " is not four finite numbers");
  }
  if (latitudeFirst) {
    // Sorted into west, south, east, north. In 1.3.0 with EPSG:4326, "47,8,48,9" is latitude 47 to
    // 48 and longitude 8 to 9, which gives {8, 47, 9, 48}.
    extent = {v[1], v[0], v[3], v[2]};
  } else {
    extent = {v[0], v[1], v[2], v[3]};
  }
  // Degrees or metres far past the globe make no map; they also keep every
  // difference below finite.
  constexpr double kMaxAbsDeg = 1e6;
  constexpr double kMaxAbsMetres = 1e9;
  // The limit has to follow the unit: Web Mercator reaches about 20,037,508 metres from the
  // origin, far over the limit for degrees. A value exactly on the limit passes.
  const double limit = crs == MapCrs::WebMercator ? kMaxAbsMetres : kMaxAbsDeg;
  for (double d : v) {
    if (std::fabs(d) > limit) {
      return Fail(error, WmsErrorCode::InvalidParameterValue,
                  "BBOX " + Quote(text) + " lies beyond any " +
                      (crs == MapCrs::WebMercator ? "metre" : "degree") + " of the globe");
    }
  }
  // Equal edges fail too, so an accepted extent has a width and a height above zero and can be
  // divided by.
  if (!(extent.west < extent.east) || !(extent.south < extent.north)) {
    return Fail(error, WmsErrorCode::InvalidParameterValue,
                "BBOX " + Quote(text) + " has a minimum not below its maximum" +
                    (latitudeFirst ? " (EPSG:4326 in 1.3.0 is latitude first)" : ""));
  }
  return true;
}

// Shared by WIDTH and HEIGHT, with name both as the key to look up and as the word in the message.
// out is written only on success.
bool ParseEdge(const QueryParams& params, const char* name, int maxEdgePx, int& out,
               WmsError& error) {
  const std::string* text = Required(params, name, error);
  if (text == nullptr) return false;
  long value = 0;
  // Compared while still a long, before the cast below. With maxEdgePx an int, whatever passes
  // fits an int, and a huge number is refused instead of being cut down to a small one.
  if (!ParseInt(*text, value) || value < 1 || value > maxEdgePx) {
    return Fail(error, WmsErrorCode::InvalidParameterValue,
                std::string(name) + " " + Quote(*text) + " is not a whole number from 1 to " +
                    std::to_string(maxEdgePx));
  }
  out = static_cast<int>(value);
  return true;
}

bool ParseFormat(const std::string& text, ImageFormat& format, WmsError& error) {
  const std::string_view value = Trim(text);
  if (EqualsIgnoringCase(value, "image/png")) {
    format = ImageFormat::Png;
  } else if (EqualsIgnoringCase(value, "image/jpeg") || EqualsIgnoringCase(value, "image/jpg")) {
    format = ImageFormat::Jpeg;
  } else {
    return Fail(error, WmsErrorCode::InvalidFormat,
                "FORMAT " + Quote(text) + " is not offered; use image/png or image/jpeg");
  }
  return true;
}

bool ParseTransparent(const QueryParams& params, bool& transparent, WmsError& error) {
  const std::string* text = params.Find("TRANSPARENT");
  // Set before the early return, so an absent or blank parameter means opaque, whatever the
  // caller's variable held.
  transparent = false;
  if (text == nullptr || Trim(*text).empty()) return true;
  if (EqualsIgnoringCase(Trim(*text), "TRUE")) {
    transparent = true;
  } else if (!EqualsIgnoringCase(Trim(*text), "FALSE")) {
    return Fail(error, WmsErrorCode::InvalidParameterValue,
                "TRANSPARENT " + Quote(*text) + " is neither TRUE nor FALSE");
  }
  return true;
}

// When BGCOLOR is absent or blank, rgb is left alone. The colour is then the caller's default,
// which is white in both MapRequest and ExceptionCanvas.
bool ParseBackground(const QueryParams& params, std::array<std::uint8_t, 3>& rgb, WmsError& error) {
  const std::string* text = params.Find("BGCOLOR");
  if (text == nullptr || Trim(*text).empty()) return true;
  const std::string_view value = Trim(*text);
  // The length is tested first, which keeps the two index reads here and the fixed offsets 2 and 8
  // below inside the value.
  bool ok = value.size() == 8 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  unsigned long packed = 0;
  if (ok) {
    // Starts after the "0x", which from_chars does not accept in base 16. It also stops quietly at
    // the first character that is no digit, so the end pointer is checked: "0x12G456" stops at the
    // G and is refused.
    const auto [ptr, ec] = std::from_chars(value.data() + 2, value.data() + 8, packed, 16);
    ok = ec == std::errc{} && ptr == value.data() + 8;
  }
  if (!ok) {
    return Fail(error, WmsErrorCode::InvalidParameterValue,
                "BGCOLOR " + Quote(*text) + " is not a colour 0xRRGGBB");
  }
  // Each cast keeps the lowest eight bits. For 0x336699 the shifts give 0x33, then 0x3366 cut to
  // 0x66, then 0x99.
  rgb = {static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
         static_cast<std::uint8_t>(packed)};
  return true;
}

}  // namespace

const std::vector<std::string>& LayerNames() {
  // Built on the first call and kept until the program ends, so the reference stays valid. The
  // message in ParseLayers and the table kLayers spell the same names out separately, so a change
  // here has to be made there as well.
  static const std::vector<std::string> names = {"sat", "map", "hybrid"};
  return names;
}

// The version is worked out before SERVICE and REQUEST are checked, so that head.version already
// suits the client if one of those fails. The caller can use it for the report even after a false
// return.
bool ParseRequestHead(const QueryParams& params, WmsRequestHead& head, WmsError& error) {
  head = WmsRequestHead{};
  const std::string* version = params.Find("VERSION");
  if (version == nullptr) version = params.Find("WMTVER");  // the name before 1.1
  const std::string* request = params.Find("REQUEST");

  // Versions compare as numbers; "1.1.1" is below "1.3.0".
  if (version != nullptr && !Trim(*version).empty()) {
    const std::string_view v = Trim(*version);
    if (v == "1.3.0") {
      head.version = WmsVersion::V130;
    } else if (v == "1.1.1") {
      head.version = WmsVersion::V111;
    } else {
      // Only GetCapabilities may name an unknown version, because its answer tells the client
      // which ones are spoken. Any other operation fails, and head.version then stays at the
      // default 1.3.0.
      const bool isGetCapabilities =
          request != nullptr && (EqualsIgnoringCase(Trim(*request), "GetCapabilities") ||
                                 EqualsIgnoringCase(Trim(*request), "capabilities"));
      if (!isGetCapabilities) {
        return Fail(error, WmsErrorCode::InvalidParameterValue,
                    "VERSION " + Quote(*version) + " is not spoken; use 1.3.0 or 1.1.1");
      }
      head.version = v < std::string_view("1.3.0") ? WmsVersion::V111 : WmsVersion::V130;
    }
  } else if (params.Has("SRS") && !params.Has("CRS")) {
    head.version = WmsVersion::V111;  // a 1.1.1 client that left the version out
  }

  const std::string* service = params.Find("SERVICE");
  // A missing or blank SERVICE is let through; only a different service name is refused.
  if (service != nullptr && !Trim(*service).empty() && !EqualsIgnoringCase(Trim(*service), "WMS")) {
    return Fail(error, WmsErrorCode::InvalidParameterValue,
                "SERVICE " + Quote(*service) + " is not offered; this is a WMS");
  }
  if (request == nullptr || Trim(*request).empty()) {
    return Fail(error, WmsErrorCode::MissingParameterValue, "the parameter REQUEST is missing");
  }
  const std::string_view op = Trim(*request);
  if (EqualsIgnoringCase(op, "GetCapabilities") || EqualsIgnoringCase(op, "capabilities")) {
    head.operation = WmsOperation::GetCapabilities;
  } else if (EqualsIgnoringCase(op, "GetMap") || EqualsIgnoringCase(op, "map")) {
    head.operation = WmsOperation::GetMap;
  } else {
    return Fail(error, WmsErrorCode::OperationNotSupported,
                "REQUEST " + Quote(*request) + " is not supported; use GetCapabilities or GetMap");
  }
  return true;
}

// Go by the return value, not by canvas.style: the style is set before the size and format are
// read, so a false return can leave it at InImage or Blank.
bool ParseExceptionCanvas(const QueryParams& params, int maxEdgePx, ExceptionCanvas& canvas) {
  canvas = ExceptionCanvas{};
  const std::string* text = params.Find("EXCEPTIONS");
  if (text == nullptr) return false;
  const std::string_view value = Trim(*text);
  if (EqualsIgnoringCase(value, "INIMAGE") ||
      EqualsIgnoringCase(value, "application/vnd.ogc.se_inimage")) {
    canvas.style = ExceptionStyle::InImage;
  } else if (EqualsIgnoringCase(value, "BLANK") ||
             EqualsIgnoringCase(value, "application/vnd.ogc.se_blank")) {
    canvas.style = ExceptionStyle::Blank;
  } else {
    return false;
  }
  // These faults are not reported from here; they only make the function return false.
  WmsError ignored;
  const std::string* format = params.Find("FORMAT");
  // The order matters for format, which is tested for null before ParseFormat dereferences it.
  // FORMAT is looked up directly because no error text is wanted.
  return ParseEdge(params, "WIDTH", maxEdgePx, canvas.width, ignored) &&
         ParseEdge(params, "HEIGHT", maxEdgePx, canvas.height, ignored) && format != nullptr &&
         ParseFormat(*format, canvas.format, ignored) &&
         ParseTransparent(params, canvas.transparent, ignored) &&
         ParseBackground(params, canvas.background, ignored);
}

// The order of the steps is partly forced: STYLES needs the number of layers, and BBOX needs the
// axis order and unit from the CRS. It also decides which fault is reported when there are
// several. After a false return request is only partly filled.
bool ParseMapRequest(const QueryParams& params, WmsVersion version, int maxEdgePx,
                     MapRequest& request, WmsError& error) {
  request = MapRequest{};
  request.version = version;
  const std::string* layers = Required(params, "LAYERS", error);
  if (layers == nullptr || !ParseLayers(*layers, request.layers, error)) return false;
  if (!ParseStyles(params, request.layers.size(), error)) return false;
  bool latitudeFirst = false;
  if (!ParseCrs(params, version, latitudeFirst, request.crs, error)) return false;
  const std::string* bbox = Required(params, "BBOX", error);
  if (bbox == nullptr || !ParseBbox(*bbox, latitudeFirst, request.crs, request.extent, error)) {
    return false;
  }
  if (!ParseEdge(params, "WIDTH", maxEdgePx, request.width, error) ||
      !ParseEdge(params, "HEIGHT", maxEdgePx, request.height, error)) {
    return false;
  }
  const std::string* format = Required(params, "FORMAT", error);
  if (format == nullptr || !ParseFormat(*format, request.format, error)) return false;
  return ParseTransparent(params, request.transparent, error) &&
         ParseBackground(params, request.background, error);
}

}  // namespace velkor::serve
