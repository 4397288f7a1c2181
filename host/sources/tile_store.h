// Decoded tiles shared by every request of a process (a server's maps, a
// render's strips, whose edge tiles their neighbours need too): a memory
// cache bounded in bytes (least recently used out), in front of the tile
// source, with downloads in flight shared, so that a tile several requests
// need at once is fetched and decoded once.
//
// A download in flight goes on while any request that waits for it still
// wants it (FetchInterest): a request that gave up stops waiting at once,
// and the download ends once the last of its waiters has given up.
//
// Tiles are handed out as shared, read-only objects: a request that needs
// to change pixels (the plug-in paints placeholders in place) copies them.
// Every other tile reaches the plug-in as the store holds it, so that a warm
// map costs no copies of its tiles.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/codecs/image.h"
#include "host/sources/tile_source.h"

namespace velkor::host {

class FetchProgress;
class FetchInterest;

// image: 256 x 256 x 3, white for a missing tile; file: as downloaded,
// empty for a missing tile.
struct StoredTile : SharedTile {
  bool missing = false;  // the provider has no such tile (404, 410, 204)
  std::string reason;    // missing: the source's word for it, such as "HTTP 404"
  std::size_t Bytes() const;
};

using TileRef = std::shared_ptr<const StoredTile>;

struct TileStoreStats {
  std::uint64_t memoryHits = 0;
  std::uint64_t fetched = 0;      // tiles this store fetched from its source
  std::uint64_t sharedWaits = 0;  // tiles taken from another request's download
  // Of the fetched: where they came from, and those not had.
  std::uint64_t fromNetwork = 0, fromDisk = 0, made = 0, missing = 0, failed = 0;
  // Downloads ended because none of their waiters wanted them any more.
  std::uint64_t cancelled = 0;
  std::size_t downloadsInFlight = 0;
  std::size_t bytesInUse = 0;  // of the cached tiles
  std::size_t tilesCached = 0;
};

class TileStore {
 public:
  // capacityBytes 0: nothing is kept; downloads in flight are still shared.
  TileStore(TileSource& source, std::size_t capacityBytes);
  TileStore(const TileStore&) = delete;
  TileStore& operator=(const TileStore&) = delete;

  // tiles[i] for urls[i], or nullptr and the reason in failures[i] (such
  // as "HTTP 500 (after 4 attempts)") for a tile that could not be had.
  // false if any failed. Nothing failed or missing is kept, so a later
  // request asks again.
  // progress: the caller's, for the tiles this call fetches itself.
  // decodeSeconds: if given, the time each tile took to decode where this
  // call fetched it, 0 where another call did or it was kept.
  // interest: this call's (null: it wants every tile to its end). A tile
  // it no longer wants fails with kCancelledReason; one that it still
  // wants is never lost to another call's giving up.
  bool Acquire(const std::vector<std::string>& urls, std::vector<TileRef>& tiles,
               std::vector<std::string>& failures, FetchProgress* progress = nullptr,
               std::vector<double>* decodeSeconds = nullptr,
               const FetchInterest* interest = nullptr);

  TileStoreStats Stats() const;

 private:
  // A call that waits for a download: its interest and the tile's place
  // in its batch. No interest: it wants the tile whatever comes.
  struct Waiter {
    const FetchInterest* interest;
    std::size_t index;
  };
  struct Pending {
    bool done = false;  // these three under the store's lock
    TileRef tile;
    std::string error;
    bool cancelled = false;  // nobody wanted it when it ended
    // Read by the downloading thread as it goes, hence a lock of its own.
    mutable std::mutex waitersMutex;
    std::vector<Waiter> waiters;
    bool Wanted() const;
    void Leave(const FetchInterest* interest, std::size_t index);
  };
  class BatchInterest;
  struct Entry {
    TileRef tile;
    std::list<std::string>::iterator age;
  };

  void Publish(const std::string& url, const std::shared_ptr<Pending>& pending, TileRef tile,
               const std::string& error, TileOrigin origin, bool cancelled);
  void Evict();

  TileSource& source_;
  const std::size_t capacityBytes_;

  mutable std::mutex mutex_;
  std::condition_variable published_;
  std::unordered_map<std::string, Entry> cached_;
  std::list<std::string> ages_;  // most recently used first
  std::unordered_map<std::string, std::shared_ptr<Pending>> inFlight_;
  TileStoreStats stats_;
};

}  // namespace velkor::host
