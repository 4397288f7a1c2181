/*
 * Checks the WMS capabilities documents made from one fixed service description. The XML is
 * searched with regular expressions, not parsed, so the tests depend on how elements and
 * attributes are written and ordered. One test compares the lists found in the 1.3.0 and 1.1.1
 * documents, the other converts the printed Web Mercator box back to degrees and holds it against
 * the coverage.
 */
#include "serve/wms/capabilities.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/session/web_mercator.h"

namespace velkor::serve {
namespace {

const ServiceDescription kService{
    "http://127.0.0.1:8080/wms", {-9.46748, 36.719386, 29.513738, 72.396297}, 4096};

// Collects group 1 of each match in document order, duplicates included, so size() counts
// occurrences. A pattern needs a group even if just counted, since without one each entry would be
// empty.
std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  // A named variable because the iterators keep a pointer to the regex.
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// Both versions from one description: the same layers, the same CRSs (less
// CRS:84, a 1.3.0 name, in 1.1.1), and a box in each CRS for every layer.
TEST(Capabilities, BothVersionsOfferTheSameLayersInEveryCrs) {
  const std::string v130 = CapabilitiesDocument(kService, WmsVersion::V130);
  const std::string v111 = CapabilitiesDocument(kService, WmsVersion::V111);
  EXPECT_EQ(All(v130, "<Name>([a-z]+)</Name>"), (std::vector<std::string>{"sat", "map", "hybrid"}));
  EXPECT_EQ(All(v111, "<Name>([a-z]+)</Name>"), All(v130, "<Name>([a-z]+)</Name>"));
  EXPECT_EQ(All(v111, "<Title>([^<]+)</Title>"), All(v130, "<Title>([^<]+)</Title>"));
  EXPECT_EQ(All(v130, "<CRS>([^<]+)</CRS>"),
            (std::vector<std::string>{"CRS:84", "EPSG:4326", "EPSG:3857"}));
  EXPECT_EQ(All(v111, "<SRS>([^<]+)</SRS>"), (std::vector<std::string>{"EPSG:4326", "EPSG:3857"}));
  // Four boxes are expected per CRS: 4 x 3 = 12 with CRS:84 and 4 x 2 = 8 without it.
  EXPECT_EQ(All(v130, "<BoundingBox CRS=\"([^\"]+)\"").size(), 4u * 3);
  EXPECT_EQ(All(v111, "<BoundingBox SRS=\"([^\"]+)\"").size(), 4u * 2);
  EXPECT_EQ(All(v111, "(<LatLonBoundingBox)").size(), 4u);
  EXPECT_EQ(All(v130, "(<EX_GeographicBoundingBox>)").size(), 4u);
}

// The Web Mercator box, printed in metres, still lies inside the coverage.
TEST(Capabilities, TheWebMercatorBoxLiesInsideTheCoverage) {
  const std::string doc = CapabilitiesDocument(kService, WmsVersion::V130);
  const std::regex box(
      "CRS=\"EPSG:3857\" minx=\"([-0-9.]+)\" miny=\"([-0-9.]+)\" maxx=\"([-0-9.]+)\" "
      "maxy=\"([-0-9.]+)\"");
  std::smatch m;
  // Stops at the first EPSG:3857 box of the document. The matches in m point into doc, which must
  // therefore outlive them.
  ASSERT_TRUE(std::regex_search(doc, m, box));
  const host::GeoRect& c = kService.coverage;
  const double west = host::MercatorXToLongitude(std::stod(m[1])),
               south = host::MercatorYToLatitude(std::stod(m[2])),
               east = host::MercatorXToLongitude(std::stod(m[3])),
               north = host::MercatorYToLatitude(std::stod(m[4]));
  // These four allow no tolerance, so the printed metres must be rounded inwards: a west edge
  // rounded down would already fall outside. The two checks after them limit the loss to a
  // millionth of a degree, about 0.1 m of latitude.
  EXPECT_GE(west, c.west);
  EXPECT_GE(south, c.south);
  EXPECT_LE(east, c.east);
  EXPECT_LE(north, c.north);
  EXPECT_NEAR(west, c.west, 1e-6);
  EXPECT_NEAR(north, c.north, 1e-6);
}

}  // namespace
}  // namespace velkor::serve
