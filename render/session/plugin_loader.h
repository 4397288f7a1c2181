// The plug-in library, loaded at run time the way the viewer loads it: by
// file, with its five exports looked up by their plain names.
#pragma once

#include <string>

#include "plugin/velkor_data.h"

namespace velkor::render {

class PluginLibrary {
 public:
  PluginLibrary() = default;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  ~PluginLibrary();

  // false, with a reason in error, if the file does not load or lacks one
  // of the exports.
  bool Load(const std::string& path, std::string& error);

  QuelPluginInfoFn quelPluginInfo = nullptr;
  DataSetDownloadCallbackFn dataSetDownloadCallback = nullptr;
  DataSetEventCallbackFn dataSetEventCallback = nullptr;
  DataInitLayerFn dataInitLayer = nullptr;
  DataRequestFn dataRequest = nullptr;

 private:
  void* handle_ = nullptr;
};

// The plug-in built beside the running executable.
std::string DefaultPluginPath();

}  // namespace velkor::render
