/*
 * Checks how a WMS query string becomes a request head and then a map request, or an error with a
 * code. The usual path is Params, then ParseRequestHead for the operation and version, then
 * ParseMapRequest, which needs that version to read the box; some tests pass the version directly.
 * Tables cover axis order, version negotiation and rejected values. The rejected queries are
 * mostly built from one good query with a single parameter removed or replaced.
 */
#include "serve/wms/map_request.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velkor::serve {
namespace {

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so can't stand in a
// function that returns one. After a failed parse the test therefore goes on with whatever params
// holds.
QueryParams Params(const std::string& query) {
  QueryParams params;
  std::string error;
  EXPECT_TRUE(QueryParams::Parse(query, params, error)) << error;
  return params;
}

// Starts with "&" because it is appended straight after the BBOX value; the tests supply REQUEST,
// VERSION, the CRS and BBOX themselves.
constexpr const char* kRest = "&LAYERS=sat&STYLES=&WIDTH=256&HEIGHT=128&FORMAT=image/png";

// The axis order rule: the same rectangle written three ways.
struct AxisCase {
  const char* version;
  const char* crsParam;  // "CRS=..." or "SRS=..."
  const char* bbox;
};

// gtest finds this by argument-dependent lookup and prints the case with it, so it must stay in
// the namespace of AxisCase.
void PrintTo(const AxisCase& c, std::ostream* os) {
  *os << c.version << " " << c.crsParam << " BBOX=" << c.bbox;
}

class MapRequestAxisOrder : public testing::TestWithParam<AxisCase> {};

TEST_P(MapRequestAxisOrder, GivesLongitudeFirstRectangle) {
  const AxisCase& c = GetParam();
  const QueryParams params = Params(std::string("REQUEST=GetMap&VERSION=") + c.version + "&" +
                                    c.crsParam + "&BBOX=" + c.bbox + kRest);
  WmsRequestHead head;
  WmsError error;
  // Comes first because the version it finds decides the axis order: EPSG:4326 is latitude first
  // in 1.3.0 and longitude first in 1.1.1.
  ASSERT_TRUE(ParseRequestHead(params, head, error)) << error.message;
  MapRequest request;
  ASSERT_TRUE(ParseMapRequest(params, head.version, 4096, request, error)) << error.message;
  // Exact comparison holds here, since halves such as 4.5 and 51.5 have an exact binary form.
  EXPECT_EQ(request.extent.west, 4.5);
  EXPECT_EQ(request.extent.south, 51.5);
  EXPECT_EQ(request.extent.east, 5.5);
  EXPECT_EQ(request.extent.north, 52.5);
  EXPECT_EQ(request.crs, MapCrs::Geographic);
}

// Each row must give west 4.5, south 51.5, east 5.5 and north 52.5. In 1.3.0 with EPSG:4326,
// "51.5,4.5,52.5,5.5" is south, west, north, east, so the pairs are swapped; CRS:84 and 1.1.1 are
// taken as written. The later rows show that lower-case names and the URN forms follow the same
// rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapRequestAxisOrder,
    testing::Values(AxisCase{"1.3.0", "CRS=EPSG:4326", "51.5,4.5,52.5,5.5"},  // latitude first
                    AxisCase{"1.3.0", "CRS=CRS:84", "4.5,51.5,5.5,52.5"},
                    AxisCase{"1.1.1", "SRS=EPSG:4326", "4.5,51.5,5.5,52.5"},
                    AxisCase{"1.3.0", "crs=epsg:4326", "51.5,4.5,52.5,5.5"},
                    AxisCase{"1.3.0", "CRS=urn:ogc:def:crs:EPSG::4326", "51.5,4.5,52.5,5.5"},
                    AxisCase{"1.3.0", "CRS=urn:ogc:def:crs:OGC:1.3:CRS84", "4.5,51.5,5.5,52.5"}));

// Web Mercator under each name a client sends: easting and northing in
// metres, in that order in both versions.
TEST(MapRequest, WebMercatorUnderEachName) {
  for (const char* crs : {"CRS=EPSG:3857", "CRS=EPSG:900913", "CRS=urn:ogc:def:crs:EPSG::3857",
                          "SRS=EPSG:3857", "SRS=epsg:900913"}) {
    // The parameter's name goes with the version: SRS belongs to 1.1.1 and CRS to 1.3.0, so the
    // first letter is enough to choose.
    const std::string version = crs[0] == 'S' ? "1.1.1" : "1.3.0";
    const QueryParams params = Params("REQUEST=GetMap&VERSION=" + version + "&" + crs +
                                      "&BBOX=1669792.36,6800125.45,1780000,6900000" + kRest);
    MapRequest request;
    WmsError error;
    ASSERT_TRUE(ParseMapRequest(params, version == "1.1.1" ? WmsVersion::V111 : WmsVersion::V130,
                                4096, request, error))
        << crs << ": " << error.message;
    EXPECT_EQ(request.crs, MapCrs::WebMercator) << crs;
    // The box must arrive in metres, unconverted: the numbers are compared exactly with those in
    // the query.
    EXPECT_EQ(request.extent.west, 1669792.36) << crs;
    EXPECT_EQ(request.extent.south, 6800125.45) << crs;
    EXPECT_EQ(request.extent.east, 1780000) << crs;
    EXPECT_EQ(request.extent.north, 6900000) << crs;
  }
  // Metres far past the world are no map, degrees' limit or not.
  const QueryParams far =
      Params("REQUEST=GetMap&VERSION=1.3.0&CRS=EPSG:3857&BBOX=0,0,2e9,1" + std::string(kRest));
  MapRequest request;
  WmsError error;
  // An east edge of 2e9 m is about a hundred times the 20,037,508 m between the centre of Web
  // Mercator and its edge.
  EXPECT_FALSE(ParseMapRequest(far, WmsVersion::V130, 4096, request, error));
  EXPECT_EQ(error.code, WmsErrorCode::InvalidParameterValue);
}

TEST(MapRequest, ReadsEveryParameter) {
  // "STYLES=,default" holds two entries for the two layers: an empty one for map and "default" for
  // hybrid. Both ways of asking for the default style must pass.
  const QueryParams params = Params(
      "REQUEST=GetMap&VERSION=1.3.0&CRS=CRS:84&BBOX=4,51,5,52&LAYERS=map,hybrid&STYLES=,default"
      "&WIDTH=300&HEIGHT=200&FORMAT=image/jpeg&TRANSPARENT=true&BGCOLOR=0x102030&EXCEPTIONS=XML");
  MapRequest request;
  WmsError error;
  ASSERT_TRUE(ParseMapRequest(params, WmsVersion::V130, 4096, request, error)) << error.message;
  EXPECT_EQ(request.layers, (std::vector<std::string>{"map", "hybrid"}));
  EXPECT_EQ(request.width, 300);
  EXPECT_EQ(request.height, 200);
  EXPECT_EQ(request.format, ImageFormat::Jpeg);
  EXPECT_TRUE(request.transparent);
  // The colour is read two hex digits at a time after the 0x: 10, 20 and 30.
  EXPECT_EQ(request.background, (std::array<std::uint8_t, 3>{0x10, 0x20, 0x30}));
}

TEST(RequestHead, NegotiatesCapabilitiesVersion) {
  struct Case {
    const char* query;
    WmsVersion version;
  };
  // With no version asked for, the answer is 1.3.0. An unsupported version moves to one that is
  // offered: 1.1.0 and 1.0.0 lead to 1.1.1, and 2.0.0 to 1.3.0. The last row also uses the old
  // names, WMTVER and REQUEST=capabilities.
  const Case cases[] = {
      {"SERVICE=WMS&REQUEST=GetCapabilities", WmsVersion::V130},
      {"SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.1", WmsVersion::V111},
      {"SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.0", WmsVersion::V111},
      {"SERVICE=WMS&REQUEST=GetCapabilities&VERSION=2.0.0", WmsVersion::V130},
      {"SERVICE=WMS&REQUEST=capabilities&WMTVER=1.0.0", WmsVersion::V111},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so that a version left by the row before can't make a check pass.
    WmsRequestHead head;
    WmsError error;
    ASSERT_TRUE(ParseRequestHead(Params(c.query), head, error)) << c.query << ": " << error.message;
    EXPECT_EQ(head.operation, WmsOperation::GetCapabilities) << c.query;
    EXPECT_EQ(head.version, c.version) << c.query;
  }
}

// Each code of the standard, and the hostile values that must end in one.
struct BadMap {
  // Owns its text, because Without and With build most of the queries at run time and return
  // temporaries.
  std::string query;
  WmsErrorCode code;
};

void PrintTo(const BadMap& c, std::ostream* os) { *os << c.query; }

class MapRequestRejects : public testing::TestWithParam<BadMap> {};

TEST_P(MapRequestRejects, WithTheStandardsCode) {
  const QueryParams params = Params(GetParam().query);
  WmsRequestHead head;
  WmsError error;
  // The error may come from either step. The second runs only if the first succeeded, as it needs
  // head.version, and error then holds the outcome of the step that failed.
  bool ok = ParseRequestHead(params, head, error);
  if (ok) {
    MapRequest request;
    ok = ParseMapRequest(params, head.version, 4096, request, error);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(error.code, GetParam().code) << GetParam().query << ": " << error.message;
  // Bad parameters of every kind in the table answer with status 400; the code alone tells them
  // apart.
  EXPECT_EQ(error.httpStatus, 400);
  EXPECT_FALSE(error.message.empty());
}

// Must stay valid as a whole: a case that changes one parameter proves its code only if nothing
// else in the query is wrong.
constexpr const char* kGood =
    "SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=sat&STYLES=&CRS=CRS:84&BBOX=4,51,5,52"
    "&WIDTH=64&HEIGHT=64&FORMAT=image/png";

// Cuts "&name=value" out of kGood. The search includes "&" and "=", so only a complete parameter
// name matches; SERVICE, which has no "&" before it, is not found and the query comes back
// unchanged. Without("CRS") removes "&CRS=CRS:84" up to the next "&", while FORMAT, the last
// parameter, is cut to the end of the string.
std::string Without(const char* name) {
  std::string q = kGood;
  const std::size_t at = q.find(std::string("&") + name + "=");
  if (at == std::string::npos) return q;
  const std::size_t end = q.find('&', at + 1);
  return q.erase(at, end == std::string::npos ? std::string::npos : end - at);
}

// Removes the old value first so that the name does not appear twice, then appends the new one:
// With("WIDTH", "0") ends in "&FORMAT=image/png&WIDTH=0". The value is not escaped.
std::string With(const char* name, const char* value) {
  return Without(name) + "&" + name + "=" + value;
}

// Several rows sit right at an edge. WIDTH 4097 is one past the limit of 4096 passed to the
// parser, and the twenty-digit HEIGHT does not fit 64 bits. A box from -1e308 to 1e308 has finite
// corners, but its width of 2e308 overflows a double. "5,51,4,52" has east before west and
// "4,51,4,52" has no width. STYLES "," names two styles for one layer.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapRequestRejects,
    testing::Values(
        BadMap{std::string("SERVICE=WMS&VERSION=1.3.0"), WmsErrorCode::MissingParameterValue},
        BadMap{std::string("SERVICE=WMS&VERSION=1.3.0&REQUEST=GetFeatureInfo"),
               WmsErrorCode::OperationNotSupported},
        BadMap{std::string("SERVICE=WFS&REQUEST=GetMap"), WmsErrorCode::InvalidParameterValue},
        BadMap{std::string("REQUEST=GetMap&VERSION=9.9.9"), WmsErrorCode::InvalidParameterValue},
        BadMap{Without("LAYERS"), WmsErrorCode::MissingParameterValue},
        BadMap{With("LAYERS", "roads"), WmsErrorCode::LayerNotDefined},
        BadMap{With("LAYERS", "sat,,map"), WmsErrorCode::LayerNotDefined},
        BadMap{With("STYLES", "fancy"), WmsErrorCode::StyleNotDefined},
        BadMap{With("STYLES", ","), WmsErrorCode::StyleNotDefined},
        BadMap{Without("CRS"), WmsErrorCode::MissingParameterValue},
        BadMap{With("CRS", "EPSG:32633"), WmsErrorCode::InvalidCrs},
        BadMap{Without("BBOX"), WmsErrorCode::MissingParameterValue},
        BadMap{With("BBOX", "4,51,5"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("BBOX", "nan,51,5,52"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("BBOX", "4,51,inf,52"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("BBOX", "-1e308,51,1e308,52"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("BBOX", "5,51,4,52"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("BBOX", "4,51,4,52"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("BBOX", "4,51,5,52,6"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("BBOX", "4;51;5;52"), WmsErrorCode::InvalidParameterValue},
        BadMap{Without("WIDTH"), WmsErrorCode::MissingParameterValue},
        BadMap{With("WIDTH", "0"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("WIDTH", "-5"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("WIDTH", "4097"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("HEIGHT", "99999999999999999999"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("HEIGHT", "12.5"), WmsErrorCode::InvalidParameterValue},
        BadMap{Without("FORMAT"), WmsErrorCode::MissingParameterValue},
        BadMap{With("FORMAT", "image/gif"), WmsErrorCode::InvalidFormat},
        BadMap{With("TRANSPARENT", "yes"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("BGCOLOR", "red"), WmsErrorCode::InvalidParameterValue},
        BadMap{With("BGCOLOR", "0xGG0000"), WmsErrorCode::InvalidParameterValue}));

}  // namespace
}  // namespace velkor::serve
