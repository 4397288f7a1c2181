// The tile store as a tile source, for the host library's renderer: the
// store's own tiles, shared and read-only; the renderer copies the few that
// the plug-in may paint in place, so that what it paints stays that
// request's.
#pragma once

#include "render/sources/tile_source.h"

namespace velkor::serve {

class TileStore;

class StoreTileSource : public render::TileSource {
 public:
  explicit StoreTileSource(TileStore& store) : store_(&store) {}

  bool Fetch(const std::vector<std::string>& urls, std::vector<render::FetchedTile>& tiles,
             std::string& error, render::ProgressLine& progress) const override;

 private:
  TileStore* store_;
};

}  // namespace velkor::serve
