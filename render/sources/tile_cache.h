// Downloaded tiles kept on disk between runs. A file is named by a hash of
// its URL, never by the URL's text, so no URL can choose a path; the file
// repeats the URL inside, and a file holding another URL (a hash collision,
// a stray file) counts as a miss.
#pragma once

#include <filesystem>
#include <string>

#include "render/codecs/image.h"

namespace velkor::render {

class TileCache {
 public:
  explicit TileCache(std::filesystem::path directory);

  // The file that holds url: "<16 hex digits>.tile" in the directory.
  std::filesystem::path PathFor(const std::string& url) const;

  // true and the file's bytes if url is in the cache.
  bool Load(const std::string& url, Bytes& body) const;

  // Stores through a temporary file and a rename, so that a reader (or a
  // second run at the same time) never sees half a file.
  bool Store(const std::string& url, const Bytes& body, std::string& error) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace velkor::render
