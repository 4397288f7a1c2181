/*
 * Passes a whole batch to the tile store in one blocking call and turns its answer, entry by
 * entry, into fetched tiles: a null entry failed, a flagged one is missing, and the rest are
 * shared by pointer, not copied.
 */
#include "host/sources/store_tile_source.h"

#include "host/sources/fetch_interest.h"
#include "host/sources/tile_store.h"

namespace velkor::host {

bool StoreTileSource::Fetch(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles,
                            std::string&, FetchProgress* progress,
                            const FetchInterest* interest) const {
  std::vector<TileRef> stored;
  std::vector<std::string> failures;
  std::vector<double> decodeSeconds;
  store_->Acquire(urls, stored, failures, progress, &decodeSeconds, interest);
  tiles.assign(urls.size(), FetchedTile{});
  for (std::size_t i = 0; i < urls.size(); ++i) {
    FetchedTile& tile = tiles[i];
    if (!stored[i]) {
      tile.state = TileState::Failed;
      tile.reason = failures[i];
      tile.cancelled = failures[i] == kCancelledReason;
    } else if (stored[i]->missing) {
      tile.state = TileState::Missing;
      tile.reason = stored[i]->reason.empty() ? "no such tile" : stored[i]->reason;
    } else {
      tile.state = TileState::Here;
      tile.shared = stored[i];
    }
    tile.decodeSeconds = decodeSeconds[i];
  }
  // True even if tiles failed, since false would bar the batch's good tiles from use.
  return true;
}

}  // namespace velkor::host
