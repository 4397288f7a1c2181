/*
 * Turns the store's answer for a batch of URLs into one entry per URL, in the same order. Fetch
 * returns true even when tiles failed, so callers must read each entry's state.
 */
#include "serve/map/store_tile_source.h"

#include "serve/map/tile_store.h"

namespace velkor::serve {

bool StoreTileSource::Fetch(const std::vector<std::string>& urls,
                            std::vector<render::FetchedTile>& tiles, std::string&,
                            render::ProgressLine&) const {
  std::vector<TileRef> stored;
  std::vector<std::string> failures;
  store_->Acquire(urls, stored, failures);
  tiles.assign(urls.size(), render::FetchedTile{});
  for (std::size_t i = 0; i < urls.size(); ++i) {
    render::FetchedTile& tile = tiles[i];
    // An empty reference is tested first, since the next branch reads through it.
    if (!stored[i]) {
      tile.state = render::TileState::Failed;
      tile.reason = failures[i];
    } else if (stored[i]->missing) {
      tile.state = render::TileState::Missing;
      tile.reason = "no such tile";
    } else {
      tile.state = render::TileState::Here;
      tile.shared = stored[i];
    }
  }
  return true;
}

}  // namespace velkor::serve
