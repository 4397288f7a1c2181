#include "host/sources/tile_store.h"

#include <exception>

#include "host/sources/fetch_progress.h"
#include "host/sources/provider_grid.h"
#include "host/sources/tile_source.h"

namespace velkor::host {

namespace {

// Beside the pixels and the file: the entry, the key and the list node.
constexpr std::size_t kEntryOverheadBytes = 256;

// A missing tile reaches the plug-in white, as the host tool hands it over.
TileRef MissingTile(const std::string& reason) {
  auto tile = std::make_shared<StoredTile>();
  tile->missing = true;
  tile->reason = reason;
  tile->image.width = tile->image.height = kTileSizePx;
  tile->image.pixels.assign(std::size_t{3} * kTileSizePx * kTileSizePx, 0xFF);
  return tile;
}

}  // namespace

std::size_t StoredTile::Bytes() const {
  return image.pixels.size() + image.alpha.size() + file.size() + kEntryOverheadBytes;
}

TileStore::TileStore(TileSource& source, std::size_t capacityBytes)
    : source_(source), capacityBytes_(capacityBytes) {}

bool TileStore::Acquire(const std::vector<std::string>& urls, std::vector<TileRef>& tiles,
                        std::vector<std::string>& failures, FetchProgress* progress,
                        std::vector<double>* decodeSeconds) {
  const std::size_t n = urls.size();
  tiles.assign(n, nullptr);
  failures.assign(n, std::string());
  if (decodeSeconds != nullptr) decodeSeconds->assign(n, 0.0);
  std::vector<std::shared_ptr<Pending>> waits(n);
  std::vector<std::size_t> mine;  // indexes this call downloads
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (std::size_t i = 0; i < n; ++i) {
      const auto hit = cached_.find(urls[i]);
      if (hit != cached_.end()) {
        ages_.splice(ages_.begin(), ages_, hit->second.age);
        tiles[i] = hit->second.tile;
        ++stats_.memoryHits;
        continue;
      }
      auto& pending = inFlight_[urls[i]];
      if (pending) {
        ++stats_.sharedWaits;
      } else {
        pending = std::make_shared<Pending>();
        mine.push_back(i);
      }
      waits[i] = pending;
    }
  }

  if (!mine.empty()) {
    std::vector<std::string> batch;
    batch.reserve(mine.size());
    for (std::size_t i : mine) batch.push_back(urls[i]);
    std::vector<FetchedTile> fetched;
    std::string sourceError;
    bool ok = false;
    try {
      ok = source_.Fetch(batch, fetched, sourceError, progress) && fetched.size() == batch.size();
    } catch (const std::exception& e) {
      sourceError = std::string("the tile source failed: ") + e.what();
    }
    for (std::size_t k = 0; k < mine.size(); ++k) {
      const std::size_t i = mine[k];
      TileRef tile;
      TileOrigin origin = TileOrigin::Network;
      std::string tileError = sourceError.empty() ? "the tile source failed" : sourceError;
      if (ok) {
        FetchedTile& f = fetched[k];
        origin = f.origin;
        if (decodeSeconds != nullptr) (*decodeSeconds)[i] = f.decodeSeconds;
        if (f.state == TileState::Here) {
          auto stored = std::make_shared<StoredTile>();
          stored->image = std::move(f.image);
          stored->file = std::move(f.file);
          tile = std::move(stored);
        } else if (f.state == TileState::Missing) {
          tile = MissingTile(f.reason);
        } else {
          tileError = f.reason.empty() ? "failed" : f.reason;
        }
      }
      Publish(urls[i], waits[i], tile, tileError, origin);
    }
  }

  bool all = true;
  std::unique_lock<std::mutex> hold(mutex_);
  for (std::size_t i = 0; i < n; ++i) {
    if (!waits[i]) continue;
    published_.wait(hold, [&] { return waits[i]->done; });
    tiles[i] = waits[i]->tile;
    if (!tiles[i]) {
      failures[i] = waits[i]->error;
      all = false;
    }
  }
  return all;
}

void TileStore::Publish(const std::string& url, const std::shared_ptr<Pending>& pending,
                        TileRef tile, const std::string& error, TileOrigin origin) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    inFlight_.erase(url);
    pending->done = true;
    pending->error = error;
    pending->tile = tile;
    if (!tile) ++stats_.failed;
    if (tile && tile->missing) ++stats_.missing;
    if (tile && !tile->missing) {
      ++(origin == TileOrigin::Disk   ? stats_.fromDisk
         : origin == TileOrigin::Made ? stats_.made
                                      : stats_.fromNetwork);
    }
    if (tile) {
      ++stats_.fetched;
      if (!tile->missing && tile->Bytes() <= capacityBytes_ && cached_.count(url) == 0) {
        ages_.push_front(url);
        cached_[url] = Entry{tile, ages_.begin()};
        stats_.bytesInUse += tile->Bytes();
        Evict();
      }
    }
  }
  published_.notify_all();
}

void TileStore::Evict() {
  while (stats_.bytesInUse > capacityBytes_ && !ages_.empty()) {
    const auto oldest = cached_.find(ages_.back());
    stats_.bytesInUse -= oldest->second.tile->Bytes();
    cached_.erase(oldest);
    ages_.pop_back();
  }
}

TileStoreStats TileStore::Stats() const {
  std::lock_guard<std::mutex> hold(mutex_);
  TileStoreStats stats = stats_;
  stats.tilesCached = cached_.size();
  stats.downloadsInFlight = inFlight_.size();
  return stats;
}

}  // namespace velkor::host
