// Where the host's tiles come from: the synthetic service or the network.
// Every URL of a batch ends as a tile, as missing (the provider has no such
// tile) or as failed; a source decodes what it fetched, so that only files
// that are tiles get past it (and into a cache).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/codecs/image.h"

namespace velkor::host {

class FetchProgress;
class FetchInterest;

// Where a tile that is Here came from, for the server's counters.
enum class TileOrigin { Network, Disk, Made };

enum class TileState {
  Here,     // file and image hold the tile
  Missing,  // the server says it has no such tile (HTTP 404, 410 or 204)
  Failed,   // any other failure that outlived its retries, or nobody wanted it any more
};

// A tile that a source keeps for many batches at once: read-only for all.
struct SharedTile {
  Bytes file;
  DecodedImage image;
};

struct FetchedTile {
  TileState state = TileState::Failed;
  Bytes file;          // Here: the file as served
  DecodedImage image;  // Here: its 256 x 256 pixels
  // Here, instead of file and image, from a source that shares its tiles
  // between batches. Nobody writes to it: the renderer copies such a tile
  // before the plug-in could paint it.
  std::shared_ptr<const SharedTile> shared;
  std::string reason;        // Missing, Failed: why, such as "HTTP 404"
  double decodeSeconds = 0;  // spent decoding its file (files, with retries)
  TileOrigin origin = TileOrigin::Network;
  // Failed because nobody wanted it any more (FetchInterest): no word of
  // the provider's, and nothing to count against it.
  bool cancelled = false;

  const Bytes& File() const { return shared ? shared->file : file; }
  const DecodedImage& Image() const { return shared ? shared->image : image; }
};

class TileSource {
 public:
  virtual ~TileSource() = default;

  // Fetches and decodes every URL: tiles[i] for urls[i]. Returns false, with
  // one line in error, only when the source itself failed (libcurl could not
  // start): then no tile may be used. A cache that cannot be written is no
  // such failure: its tiles are used all the same.
  // Sources hold no state of a batch: several threads may fetch at once.
  // interest (null: every tile is wanted to its end): a tile nobody wants
  // any more fails as cancelled, and a source that downloads ends it soon.
  virtual bool Fetch(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles,
                     std::string& error, FetchProgress* progress,
                     const FetchInterest* interest) const = 0;
};

}  // namespace velkor::host
