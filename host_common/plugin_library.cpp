/*
 * Loads a shared library at run time and exposes its exports as function pointers, hiding the
 * system's loader behind Open, Find and Close, which exist once for Windows and once for dlopen
 * systems. Load drops whatever was loaded before, opens the new file and resolves the exports one
 * after another into the public members. error_ carries the outcome through these steps, so it
 * must be empty before the first of them. The pointers are valid only between a successful Load
 * and the next Unload, Load or destruction.
 */
#include "host_common/plugin_library.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velkor::host {

namespace {

using AnyFunction = void (*)();

#ifdef _WIN32

void* Open(const std::string& path, std::string& error) {
  // The viewer loads plug-ins by wide name; so do we. Test paths are ASCII.
  const std::wstring wide(path.begin(), path.end());
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

AnyFunction Find(void* handle, const char* name) {
  return reinterpret_cast<AnyFunction>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

bool Close(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) != 0; }

#else

void* Open(const std::string& path, std::string& error) {
  // RTLD_NOW binds undefined symbols here, so an unresolved one fails the load instead of a later
  // call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, from which no std::string may be built.
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "dlopen failed";
  }
  return handle;
}

AnyFunction Find(void* handle, const char* name) {
  return reinterpret_cast<AnyFunction>(dlsym(handle, name));
}

bool Close(void* handle) { return dlclose(handle) == 0; }

#endif

template <typename Fn>
void Resolve(void* handle, const char* name, Fn& fn, std::string& error) {
  fn = reinterpret_cast<Fn>(Find(handle, name));
  // Only the first missing export is reported; later ones leave its message in place.
  if (fn == nullptr && error.empty()) error = std::string("no export ") + name;
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) { Load(path); }

bool PluginLibrary::Load(const std::string& path) {
  Unload();
  error_.clear();
  handle_ = Open(path, error_);
  if (handle_ == nullptr) return false;
  Resolve(handle_, "QuelPluginInfo", QuelPluginInfo, error_);
  Resolve(handle_, "DataSetDownloadCallback", DataSetDownloadCallback, error_);
  Resolve(handle_, "DataSetEventCallback", DataSetEventCallback, error_);
  Resolve(handle_, "DataInitLayer", DataInitLayer, error_);
  Resolve(handle_, "DataRequest", DataRequest, error_);
  if (error_.empty()) return true;
  // Half a plug-in is none: no export may be called through.
  const std::string reason = error_;
  Unload();
  error_ = reason;
  return false;
}

PluginLibrary::~PluginLibrary() { Unload(); }

bool PluginLibrary::Unload() {
  if (handle_ == nullptr) return true;
  void* handle = handle_;
  // Cleared before Close, so a second Unload returns true without closing the handle again, even
  // if Close fails.
  handle_ = nullptr;
  QuelPluginInfo = nullptr;
  DataSetDownloadCallback = nullptr;
  DataSetEventCallback = nullptr;
  DataInitLayer = nullptr;
  DataRequest = nullptr;
  return Close(handle);
}

}  // namespace velkor::host
