/*
 * Lists the tiles that cover a request's rectangle and turns them into one download URL each,
 * through whatever grid GetTransform supplies.
 */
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
  if (grid == nullptr) return VELKOR_FAILED;

  // BuildImage repeats this call and matches downloads to tiles by position, so both must pass the
  // same bounds and zoom.
  TileList tiles;
  grid->GetTiles(RequestBounds(*request), request->zoom, tiles);
  if (tiles.empty()) return VELKOR_NO_DATA;
  if (!grid->MakeUrls(tiles, *urls)) return VELKOR_NO_DATA;
  // Entries already in urls make the counts differ: 1 left over plus 4 tiles gives 5, not 4, hence
  // VELKOR_FAILED.
  return urls->size() == tiles.size() ? VELKOR_URLS_READY : VELKOR_FAILED;
}

}  // namespace velkor
