#pragma once

#include <cstdint>

namespace velkor {

// The kind a provider layer serves. The values are the provider's own and
// reach its tile grid unchanged: "hybrid" is 4, not 3.
enum class LayerKind : std::int32_t {
  None = 0,  // before Init, or after a failed Init
  Sat = 1,
  Map = 2,
  Hybrid = 4,
};

}  // namespace velkor
