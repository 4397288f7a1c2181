#include "host/session/plugin_loader.h"

#include <filesystem>
#include <system_error>

namespace velkor::host {

bool LoadPlugin(const std::string& path, PluginLibrary& plugin, std::string& error) {
  // A bare name would send dlopen searching the library path; the user
  // means the file.
  std::string file = path;
  if (file.find('/') == std::string::npos) file = "./" + file;
  if (plugin.Load(file)) return true;
  error = "cannot load the plug-in " + path + ": " + plugin.error();
  return false;
}

std::string DefaultPluginPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return VELKOR_PLUGIN_FILE_NAME;
  return (self.parent_path() / VELKOR_PLUGIN_FILE_NAME).string();
}

}  // namespace velkor::host
