// Leaflet's files as Debian installs them, read once at start and served
// from memory. Only the names listed here are served: no part of a request
// ever becomes a path.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velkor::serve {

struct StaticFile {
  std::string mediaType;
  std::string body;
};

class StaticFiles {
 public:
  // Reads the files of folder that it knows; a missing one is left out
  // (the page then says that Leaflet is missing). Returns how many it read.
  int Load(const std::string& folder);

  // name as in the URL below /leaflet/, e.g. "leaflet.js", "images/layers.png".
  const StaticFile* Find(const std::string& name) const;
  // The names read, in order.
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, StaticFile> files_;
};

// Where libjs-leaflet puts Leaflet.
constexpr const char* kDebianLeafletFolder = "/usr/share/javascript/leaflet";

}  // namespace velkor::serve
