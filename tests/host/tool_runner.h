// Runs velkor-render as its own process, the way a user or a script does,
// and collects its exit status and output. Bounded in time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velkor::host::test {

struct ToolRun {
  int exitCode = -1;  // -1: killed by a signal or by the time limit
  std::string out;
  std::string err;
  double seconds = 0;
};

// args without the program name. Proxy variables are removed from the
// environment so that the tool talks to 127.0.0.1 directly.
ToolRun RunTool(const std::vector<std::string>& args, double timeLimitSeconds = 60);

// Any program the same way: argv[0] is searched on PATH when it holds no '/'.
ToolRun RunProgram(const std::vector<std::string>& argv, double timeLimitSeconds = 60);

// Starts argv as RunProgram does and returns at once: outFd and errFd are the
// read ends of its stdout and stderr, which the caller closes and reaps. -1
// if it could not start (then no descriptor is left open).
pid_t SpawnProgram(const std::vector<std::string>& argv, int& outFd, int& errFd);

}  // namespace velkor::host::test
