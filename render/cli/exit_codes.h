// The tool's exit statuses, one per kind of failure a script may tell apart.
#pragma once

namespace velkor::render {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,         // bad command line
  kExitPlugin = 3,        // the plug-in did not load or refused the layer
  kExitNoTiles = 4,       // no tile covers the request
  kExitDownload = 5,      // a download or a tile failed
  kExitNoImagery = 6,     // an empty aerial result, or placeholders only
  kExitOutput = 7,        // the output could not be written
  kExitPluginFailed = 8,  // any other failure of the plug-in or the tool
};

}  // namespace velkor::render
