#pragma once

#include <string>
#include <vector>

namespace velkor {

// Tile URLs, parallel to a tile list: URL i belongs to tile i.
using UrlList = std::vector<std::u16string>;

}  // namespace velkor
