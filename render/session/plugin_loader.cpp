/*
 * Opens the plug-in with dlopen and fills PluginLibrary's function pointers through dlsym. The
 * pointers lead into the loaded library, so they hold only as long as the PluginLibrary that owns
 * the handle.
 */
#include "render/session/plugin_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace velkor::render {

namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& out, std::string& error) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    error = std::string("the plug-in has no export ") + name;
    return false;
  }
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool PluginLibrary::Load(const std::string& path, std::string& error) {
  // A bare name would send dlopen searching the library path; the user
  // means the file.
  std::string file = path;
  if (file.find('/') == std::string::npos) file = "./" + file;
  // RTLD_NOW binds the plug-in's symbols here, so an unresolved one fails Load and not a later
  // call; RTLD_LOCAL keeps its names away from other libraries.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error =
        "cannot load the plug-in " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return false;
  }
  // The chain stops at the first export not found, so error names that one; the handle stays open
  // until the destructor.
  return Resolve(handle_, "QuelPluginInfo", quelPluginInfo, error) &&
         Resolve(handle_, "DataSetDownloadCallback", dataSetDownloadCallback, error) &&
         Resolve(handle_, "DataSetEventCallback", dataSetEventCallback, error) &&
         Resolve(handle_, "DataInitLayer", dataInitLayer, error) &&
         Resolve(handle_, "DataRequest", dataRequest, error);
}

std::string DefaultPluginPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return VELKOR_PLUGIN_FILE_NAME;
  return (self.parent_path() / VELKOR_PLUGIN_FILE_NAME).string();
}

}  // namespace velkor::render
