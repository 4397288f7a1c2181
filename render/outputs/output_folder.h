// The folder an output goes into, checked before any work is done for it.
#pragma once

#include <string>

namespace velkor::render {

// true when the folder of outPath (the current one for a bare name) exists,
// is a folder and may be written; otherwise false with one line in error.
bool CheckOutputFolder(const std::string& outPath, std::string& error);

}  // namespace velkor::render
