#include "loaded_plugin.h"

#include <dlfcn.h>

namespace velkor::testing {

namespace {

template <typename Fn>
void Resolve(void* handle, const char* name, Fn& out, std::string& error) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  if (out == nullptr && error.empty()) error = std::string("missing export ") + name;
}

}  // namespace

std::string LoadedPlugin::BuiltPluginPath() { return VELKOR_TEST_PLUGIN_PATH; }

LoadedPlugin::LoadedPlugin(const std::string& path) {
  // RTLD_LOCAL: the test executable links its own copy of the plug-in code;
  // the two must not see each other's symbols.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : "dlopen failed";
    return;
  }
  Resolve(handle_, "QuelPluginInfo", QuelPluginInfo, error_);
  Resolve(handle_, "DataSetDownloadCallback", DataSetDownloadCallback, error_);
  Resolve(handle_, "DataSetEventCallback", DataSetEventCallback, error_);
  Resolve(handle_, "DataInitLayer", DataInitLayer, error_);
  Resolve(handle_, "DataRequest", DataRequest, error_);
}

LoadedPlugin::~LoadedPlugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace velkor::testing
