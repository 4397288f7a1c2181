// Where the host's downloads come from: the synthetic service or the network.
#pragma once

#include <string>
#include <vector>

#include "render/codecs/image.h"

namespace velkor::render {

class ProgressLine;

class TileSource {
 public:
  virtual ~TileSource() = default;

  // Fetches every URL into files (files[i] for urls[i]). On the first failure
  // returns false with one line in error that names the URL and the cause.
  virtual bool FetchAll(const std::vector<std::string>& urls, std::vector<Bytes>& files,
                        std::string& error, ProgressLine& progress) = 0;
};

}  // namespace velkor::render
