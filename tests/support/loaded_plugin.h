#pragma once

#include <string>

#include "plugin/velkor_data.h"

namespace velkor::testing {

// The shipped shared library, opened by path the way a host opens it, with
// its five exports resolved. Tests through it see the boundary alone.
class LoadedPlugin {
 public:
  explicit LoadedPlugin(const std::string& path = BuiltPluginPath());
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;
  ~LoadedPlugin();

  // The library this build produced.
  static std::string BuiltPluginPath();

  // Empty when the library or an export could not be found.
  const std::string& error() const { return error_; }

  QuelPluginInfoFn QuelPluginInfo = nullptr;
  DataSetDownloadCallbackFn DataSetDownloadCallback = nullptr;
  DataSetEventCallbackFn DataSetEventCallback = nullptr;
  DataInitLayerFn DataInitLayer = nullptr;
  DataRequestFn DataRequest = nullptr;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace velkor::testing
