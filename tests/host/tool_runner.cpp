/*
 * Starts a child process with its stdout and stderr on pipes and gathers what it writes. RunTool
 * puts the tool's path before the arguments and calls RunProgram, which starts the child through
 * SpawnProgram, reads both pipes until they close, kills the child past the time limit and then
 * reaps it.
 */
#include "tool_runner.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace velkor::host::test {

namespace {

// Environment entries read NAME=value. The names here include the '=', so a variable that merely
// begins with one of them stays.
bool IsProxyVariable(const char* entry) {
  static const char* const kNames[] = {
      "http_proxy=", "https_proxy=", "all_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY="};
  for (const char* name : kNames) {
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  }
  return false;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, double timeLimitSeconds) {
  std::vector<std::string> argv = {VELKOR_RENDER_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, timeLimitSeconds);
}

pid_t SpawnProgram(const std::vector<std::string>& args, int& outFd, int& errFd) {
  outFd = errFd = -1;
  if (args.empty()) return -1;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return -1;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return -1;
  }

  // posix_spawnp takes pointers to mutable characters; these point into argStore, which must stay
  // unchanged until the call returns.
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!IsProxyVariable(*e)) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write ends; while it held them, reading the pipes would never reach
  // the end.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return -1;
  }
  outFd = outPipe[0];
  errFd = errPipe[0];
  return pid;
}

ToolRun RunProgram(const std::vector<std::string>& args, double timeLimitSeconds) {
  ToolRun run;
  const auto start = std::chrono::steady_clock::now();
  int outFd = -1, errFd = -1;
  const pid_t pid = SpawnProgram(args, outFd, errFd);
  if (pid < 0) {
    run.err = "cannot start " + (args.empty() ? std::string() : args[0]);
    return run;
  }

  // Both pipes are watched together: if only one were read, a child filling the other would block.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > timeLimitSeconds && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Wakes at least every 100 ms, so the time limit is checked even when the child writes
    // nothing.
    if (poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a closed pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exitCode = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace velkor::host::test
