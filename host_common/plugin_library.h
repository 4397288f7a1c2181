// The plug-in library loaded at run time and its five exports looked up by
// their plain names, the way the viewer does it: LoadLibraryW and
// GetProcAddress on Windows, dlopen and dlsym elsewhere. Nothing of the
// plug-in is linked in. Every host of the project loads it through this.
#pragma once

#include <string>

#include "plugin/velkor_data.h"

namespace velkor::host {

class PluginLibrary {
 public:
  PluginLibrary() = default;
  // Load(path) at once; error() says whether it worked.
  explicit PluginLibrary(const std::string& path);
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  ~PluginLibrary();

  // path: a file name (searched where the system searches) or a path.
  // false, with the reason in error(), if the file does not load or lacks
  // one of the exports; nothing stays loaded then.
  bool Load(const std::string& path);

  // Empty when the library and all five exports were found.
  const std::string& error() const { return error_; }

  // Unloads now, running the library's static destructors; false if the
  // system reports a failure.
  bool Unload();

  QuelPluginInfoFn QuelPluginInfo = nullptr;
  DataSetDownloadCallbackFn DataSetDownloadCallback = nullptr;
  DataSetEventCallbackFn DataSetEventCallback = nullptr;
  DataInitLayerFn DataInitLayer = nullptr;
  DataRequestFn DataRequest = nullptr;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace velkor::host
