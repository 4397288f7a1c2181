/*
 * Gives concurrent callers shared tiles, downloading a URL once for all who want it at that
 * moment, and keeps good tiles up to a byte limit, the least recently used going first. Acquire
 * sorts its URLs under mutex_ into cached, given up, already downloading and its own to download.
 * It fetches its own with the lock released, publishes them and only then waits for the others, so
 * two calls that need each other's tiles cannot block each other. Where mutex_ and a Pending's
 * waitersMutex are both held, mutex_ comes first.
 */
#include "host/sources/tile_store.h"

#include <algorithm>
#include <exception>

#include "host/sources/fetch_interest.h"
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

// What the tile counts towards the capacity: 196608 bytes of pixels without alpha and a file of
// 20000 give 196608 + 20000 + 256 = 216864. Publish adds this number and Evict subtracts it, so it
// must not change while the tile is cached.
std::size_t StoredTile::Bytes() const {
  return image.pixels.size() + image.alpha.size() + file.size() + kEntryOverheadBytes;
}

TileStore::TileStore(TileSource& source, std::size_t capacityBytes)
    : source_(source), capacityBytes_(capacityBytes) {}

// One waiter without an interest keeps the download going to its end. The lock also keeps a waiter
// from leaving while its interest is being read.
bool TileStore::Pending::Wanted() const {
  std::lock_guard<std::mutex> hold(waitersMutex);
  return std::any_of(waiters.begin(), waiters.end(), [](const Waiter& w) {
    return w.interest == nullptr || w.interest->Wanted(w.index);
  });
}

// Once this returns, the download no longer reads the caller's interest, which may then go away.
// Waiters with a null interest and the same index are interchangeable, so it does not matter whose
// is erased.
void TileStore::Pending::Leave(const FetchInterest* interest, std::size_t index) {
  std::lock_guard<std::mutex> hold(waitersMutex);
  const auto it = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& w) {
    return w.interest == interest && w.index == index;
  });
  if (it != waiters.end()) waiters.erase(it);
}

// The downloads of one call's batch, each wanted while any of its waiters
// (this call among them) wants it.
class TileStore::BatchInterest : public FetchInterest {
 public:
  // The pointers do not own: Acquire's waits keep each Pending alive for as long as the fetch
  // runs.
  explicit BatchInterest(std::vector<const Pending*> pendings) : pendings_(std::move(pendings)) {}
  bool Wanted(std::size_t index) const override { return pendings_[index]->Wanted(); }

 private:
  std::vector<const Pending*> pendings_;
};

bool TileStore::Acquire(const std::vector<std::string>& urls, std::vector<TileRef>& tiles,
                        std::vector<std::string>& failures, FetchProgress* progress,
                        std::vector<double>* decodeSeconds, const FetchInterest* interest) {
  const std::size_t n = urls.size();
  tiles.assign(n, nullptr);
  failures.assign(n, std::string());
  if (decodeSeconds != nullptr) decodeSeconds->assign(n, 0.0);
  const auto wanted = [interest](std::size_t i) {
    return interest == nullptr || interest->Wanted(i);
  };
  // A caller that gives up stops waiting for the downloads of others. Set
  // up outside the store's lock, which the wake takes.
  const CancelToken::Hook wake(interest != nullptr ? interest->token() : nullptr, [this] {
    { std::lock_guard<std::mutex> hold(mutex_); }
    // The lock taken and released above closes a gap: without it, this wake could fall between a
    // waiter's test and its sleep, and be lost.
    published_.notify_all();
  });
  bool all = true;
  std::vector<std::shared_ptr<Pending>> waits(n);
  std::vector<std::size_t> mine;  // indexes this call downloads
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (std::size_t i = 0; i < n; ++i) {
      // Looked up before asking whether the tile is still wanted, so a cached tile goes even to a
      // caller that has given up.
      const auto hit = cached_.find(urls[i]);
      if (hit != cached_.end()) {
        ages_.splice(ages_.begin(), ages_, hit->second.age);
        tiles[i] = hit->second.tile;
        ++stats_.memoryHits;
        continue;
      }
      if (!wanted(i)) {
        failures[i] = kCancelledReason;
        all = false;
        continue;
      }
      // A null slot, just created, makes this call the downloader. For URLs a, b, a, mine becomes
      // 0 and 1, and the third waits on the first's Pending.
      auto& pending = inFlight_[urls[i]];
      if (pending) {
        ++stats_.sharedWaits;
      } else {
        pending = std::make_shared<Pending>();
        mine.push_back(i);
      }
      // Joined while mutex_ is still held: Publish needs it to take the download off the map, so
      // nobody joins one already published.
      std::lock_guard<std::mutex> join(pending->waitersMutex);
      pending->waiters.push_back(Waiter{interest, i});
      waits[i] = pending;
    }
  }

  if (!mine.empty()) {
    std::vector<std::string> batch;
    std::vector<const Pending*> pendings;
    batch.reserve(mine.size());
    pendings.reserve(mine.size());
    for (std::size_t i : mine) {
      batch.push_back(urls[i]);
      pendings.push_back(waits[i].get());
    }
    const BatchInterest batchInterest(std::move(pendings));
    std::vector<FetchedTile> fetched;
    std::string sourceError;
    bool ok = false;
    try {
      ok = source_.Fetch(batch, fetched, sourceError, progress, &batchInterest) &&
           fetched.size() == batch.size();
    } catch (const std::exception& e) {
      sourceError = std::string("the tile source failed: ") + e.what();
    }
    // Every claimed URL is published, even after an exception or a short answer; otherwise its
    // waiters would sleep on and later calls would join a dead download.
    for (std::size_t k = 0; k < mine.size(); ++k) {
      const std::size_t i = mine[k];
      TileRef tile;
      TileOrigin origin = TileOrigin::Network;
      std::string tileError = sourceError.empty() ? "the tile source failed" : sourceError;
      bool cancelled = false;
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
          cancelled = f.cancelled;
        }
      }
      Publish(urls[i], waits[i], tile, tileError, origin, cancelled);
    }
  }

  std::vector<std::size_t> again;  // cancelled under this call, which still wants them
  {
    std::unique_lock<std::mutex> hold(mutex_);
    for (std::size_t i = 0; i < n; ++i) {
      if (!waits[i]) continue;
      Pending& pending = *waits[i];
      // Testing done first lets a caller that has given up still take a finished tile.
      published_.wait(hold, [&] { return pending.done || !wanted(i); });
      if (!pending.done) {
        failures[i] = kCancelledReason;
        all = false;
      } else if (pending.cancelled && wanted(i)) {
        // It joined the download after its last waiter had given up.
        again.push_back(i);
      } else {
        tiles[i] = pending.tile;
        if (!tiles[i]) {
          failures[i] = pending.error;
          all = false;
        }
      }
    }
  }
  // The downloading thread reads the interests of those that wait.
  for (std::size_t i = 0; i < n; ++i) {
    if (waits[i]) waits[i]->Leave(interest, i);
  }
  if (again.empty()) return all;

  std::vector<std::string> urlsAgain;
  for (std::size_t i : again) urlsAgain.push_back(urls[i]);
  // Wanted by their places in this call's batch.
  class Subset : public FetchInterest {
   public:
    Subset(const FetchInterest* whole, const std::vector<std::size_t>& places)
        : FetchInterest(whole != nullptr ? whole->token() : nullptr),
          whole_(whole),
          places_(places) {}
    bool Wanted(std::size_t index) const override {
      return whole_ == nullptr || whole_->Wanted(places_[index]);
    }

   private:
    const FetchInterest* whole_;
    const std::vector<std::size_t>& places_;
  };
  const Subset subset(interest, again);
  std::vector<TileRef> tilesAgain;
  std::vector<std::string> failuresAgain;
  std::vector<double> secondsAgain;
  // Acquire stands left of the && so that it runs even if another tile has failed. With again
  // holding 2 and 5, index 1 of the new batch asks the caller about place 5.
  all = Acquire(urlsAgain, tilesAgain, failuresAgain, progress,
                decodeSeconds != nullptr ? &secondsAgain : nullptr, &subset) &&
        all;
  for (std::size_t k = 0; k < again.size(); ++k) {
    tiles[again[k]] = std::move(tilesAgain[k]);
    failures[again[k]] = std::move(failuresAgain[k]);
    if (decodeSeconds != nullptr) (*decodeSeconds)[again[k]] = secondsAgain[k];
  }
  return all;
}

void TileStore::Publish(const std::string& url, const std::shared_ptr<Pending>& pending,
                        TileRef tile, const std::string& error, TileOrigin origin, bool cancelled) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Erased under the same lock that caches the tile, so a later call finds either the tile or no
    // trace and starts afresh. Waiters hold the Pending themselves.
    inFlight_.erase(url);
    pending->done = true;
    pending->error = error;
    pending->tile = tile;
    pending->cancelled = cancelled;
    // Nobody's failure, and nothing to keep.
    if (!tile) ++(cancelled ? stats_.cancelled : stats_.failed);
    if (tile && tile->missing) ++stats_.missing;
    if (tile && !tile->missing) {
      ++(origin == TileOrigin::Disk   ? stats_.fromDisk
         : origin == TileOrigin::Made ? stats_.made
                                      : stats_.fromNetwork);
    }
    if (tile) {
      ++stats_.fetched;
      // A tile larger than the whole capacity would push out everything, itself included; its
      // waiters still get it through pending. A missing tile is not kept, so the next call asks
      // the source again.
      if (!tile->missing && tile->Bytes() <= capacityBytes_ && cached_.count(url) == 0) {
        ages_.push_front(url);
        cached_[url] = Entry{tile, ages_.begin()};
        stats_.bytesInUse += tile->Bytes();
        Evict();
      }
    }
  }
  // All calls share one condition variable, so each must wake to check its own Pending.
  published_.notify_all();
}

// Needs mutex_ held, and the same URLs in ages_ and cached_. At a capacity of 500000, three tiles
// of 216864 make 650592; dropping the oldest leaves 433728. Callers that hold an evicted tile keep
// it alive, outside this count.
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
