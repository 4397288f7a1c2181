// The two WMS versions the server speaks. They differ in the axis order of
// EPSG:4326, in the names of the CRS parameter and of some exception codes,
// and in the capabilities document's root.
#pragma once

#include <string_view>

namespace velkor::serve {

enum class WmsVersion { V111, V130 };

constexpr std::string_view VersionText(WmsVersion v) {
  return v == WmsVersion::V130 ? "1.3.0" : "1.1.1";
}

}  // namespace velkor::serve
