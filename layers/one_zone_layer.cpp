#include "layers/one_zone_layer.h"

namespace velkor {

GeoBounds RequestBounds(const DataRequestRecord& request) {
  // The request stores each corner latitude first; GeoBounds is longitude first.
  GeoBounds bounds;
  bounds.west = request.west;
  bounds.south = request.south;
  bounds.east = request.east;
  bounds.north = request.north;
  return bounds;
}

bool OneZoneLayer::Init(const std::u16string& /*kindName*/) { return true; }

int OneZoneLayer::GetUrls(DataRequestRecord* request, UrlList* urls) const {
  const CoordTransform* grid = GetTransform();
  if (grid == nullptr) return -3;

  TileList tiles;
  grid->GetTiles(RequestBounds(*request), request->zoom, tiles);
  if (tiles.empty()) return -2;
  if (!grid->MakeUrls(tiles, *urls)) return -2;
  return urls->size() == tiles.size() ? 1 : -3;
}

}  // namespace velkor
