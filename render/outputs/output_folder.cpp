#include "render/outputs/output_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velkor::render {

bool CheckOutputFolder(const std::string& outPath, std::string& error) {
  const std::filesystem::path parent = std::filesystem::path(outPath).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(folder, ec);
  if (!std::filesystem::exists(status)) {
    error = "cannot write " + outPath + ": the folder " + folder + " does not exist";
    return false;
  }
  if (!std::filesystem::is_directory(status)) {
    error = "cannot write " + outPath + ": " + folder + " is not a folder";
    return false;
  }
  // The output is renamed into place at the end: a folder of its name would
  // refuse it only after the whole render.
  if (std::filesystem::is_directory(std::filesystem::status(outPath, ec))) {
    error = "cannot write " + outPath + ": it is a folder";
    return false;
  }
  // Writing needs both: adding an entry and reaching it.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write " + outPath + ": the folder " + folder + " is not writable (" +
            std::strerror(errno) + ")";
    return false;
  }
  return true;
}

}  // namespace velkor::render
