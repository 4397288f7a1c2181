// The tile store as a tile source, for the host library's renderer: the
// store's own tiles, shared and read-only; the renderer copies the few that
// the plug-in may paint in place, so that what it paints stays that
// request's. A tile comes with its decoding time only to the batch that
// fetched it, so that times summed over batches count each tile once.
#pragma once

#include "host/sources/tile_source.h"

namespace velkor::host {

class TileStore;

class StoreTileSource : public TileSource {
 public:
  explicit StoreTileSource(TileStore& store) : store_(&store) {}

  bool Fetch(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles,
             std::string& error, FetchProgress* progress,
             const FetchInterest* interest) const override;

 private:
  TileStore* store_;
};

}  // namespace velkor::host
