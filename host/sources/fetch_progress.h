// What a tile source tells about a batch while it works, for whoever wants
// to follow it: a tool's progress line, or nobody (a null observer).
#pragma once

#include <cstddef>

namespace velkor::host {

class FetchProgress {
 public:
  virtual ~FetchProgress() = default;
  virtual void Start(std::size_t totalTiles) = 0;
  // May be called from several threads at once.
  virtual void TileDone(std::size_t bytes) = 0;
  virtual void Finish() = 0;
};

}  // namespace velkor::host
