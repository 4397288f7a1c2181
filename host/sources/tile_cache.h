// Tiles kept on disk between runs, and shared by processes that run at once.
// A file is named by a hash of its URL, never by the URL's text, so no URL
// can choose a path; the file repeats the URL inside, and a file holding
// another URL (a hash collision, a stray file) counts as a miss.
#pragma once

#include <filesystem>
#include <string>

#include "host/codecs/image.h"

namespace velkor::host {

class TileCache {
 public:
  explicit TileCache(std::filesystem::path directory);

  // The file that holds url: "<16 hex digits>.tile" in the directory.
  std::filesystem::path PathFor(const std::string& url) const;

  // true and the file's bytes if url is in the cache.
  bool Load(const std::string& url, Bytes& body) const;

  // Writes a temporary file of its own beside the entry and renames it over
  // the entry: a reader, a crash or a second writer of the same entry never
  // sees or leaves half a file, and the last rename wins whole.
  bool Store(const std::string& url, const Bytes& body, std::string& error) const;

  // Removes url's entry, if there is one.
  void Remove(const std::string& url) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace velkor::host
