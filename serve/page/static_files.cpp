/*
 * Reads a fixed list of Leaflet's files into memory once and then answers lookups by name from
 * that map alone.
 */
#include "serve/page/static_files.h"

#include <fstream>
#include <iterator>

namespace velkor::serve {

namespace {

struct Known {
  const char* name;
  const char* mediaType;
};

// Each name is both the path below the folder and the key a request is matched against, so a file
// that is not listed here is never read or found.
constexpr Known kKnown[] = {
    {"leaflet.js", "application/javascript"},  {"leaflet.css", "text/css"},
    {"images/layers.png", "image/png"},        {"images/layers-2x.png", "image/png"},
    {"images/marker-icon.png", "image/png"},   {"images/marker-icon-2x.png", "image/png"},
    {"images/marker-shadow.png", "image/png"},
};

}  // namespace

int StaticFiles::Load(const std::string& folder) {
  // A second Load replaces the first and makes pointers from Find invalid.
  files_.clear();
  for (const Known& known : kKnown) {
    std::ifstream in(folder + "/" + known.name, std::ios::binary);
    if (!in) continue;
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    files_[known.name] = StaticFile{known.mediaType, std::move(body)};
  }
  return static_cast<int>(files_.size());
}

// Null when the name was not loaded.
const StaticFile* StaticFiles::Find(const std::string& name) const {
  const auto at = files_.find(name);
  return at == files_.end() ? nullptr : &at->second;
}

std::vector<std::string> StaticFiles::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) names.push_back(name);
  return names;
}

}  // namespace velkor::serve
