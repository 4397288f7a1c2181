// How the service documents name and describe each layer: one text for
// every capabilities document (WMS 1.3.0 and 1.1.1, WMTS), so that a client
// sees the same layer whichever it reads.
#pragma once

namespace velkor::serve {

struct LayerText {
  const char* name;
  const char* title;
  const char* abstract;
};

constexpr LayerText kLayers[] = {
    {"sat", "Aerial imagery", "The provider's aerial photographs."},
    {"map", "Map sheets", "The provider's topographic map sheets."},
    {"hybrid", "Hybrid", "Aerial imagery with the map's roads and names over it."},
};

}  // namespace velkor::serve
