#include "server_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>

extern char** environ;

namespace velkor::serve::test {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The children talk to 127.0.0.1 directly, whatever proxy the machine has.
std::vector<char*> CleanEnvironment() {
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strstr(*e, "proxy=") == nullptr && std::strstr(*e, "PROXY=") == nullptr) {
      envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);
  return envp;
}

// Starts exe with args; stdout and stderr to the two pipes' read ends.
pid_t Spawn(const char* exe, const std::vector<std::string>& args, int& outFd, int& errFd) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return -1;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return -1;
  }
  std::vector<std::string> store = {exe};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp = CleanEnvironment();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  outFd = outPipe[0];
  errFd = errPipe[0];
  return pid;
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Finished RunToExit(const char* exe, const std::vector<std::string>& args, double limit) {
  Finished run;
  int outFd = -1, errFd = -1;
  const auto start = Clock::now();
  const pid_t pid = Spawn(exe, args, outFd, errFd);
  if (pid < 0) return run;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    if (Since(start) > limit && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = killed ? -1 : ExitCodeOf(status);
  return run;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  int outFd = -1, errFd = -1;
  pid_ = Spawn(VELKOR_SERVE_EXE, args, outFd, errFd);
  if (pid_ < 0) return;
  close(outFd);
  reader_ = std::thread([this, errFd] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(errFd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard<std::mutex> hold(mutex_);
      log_.append(buffer, static_cast<std::size_t>(n));
    }
    close(errFd);
  });
  if (!WaitForLog("listening on", 30)) return;
  static const std::regex kStart("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
  std::smatch m;
  const std::string log = Log();
  if (std::regex_search(log, m, kStart)) port_ = std::stoi(m[1]);
}

ServerProcess::~ServerProcess() {
  Stop();
  if (reader_.joinable()) reader_.join();
}

int ServerProcess::Stop(double timeLimitSeconds) {
  if (pid_ < 0 || exited_) return exitCode_;
  kill(pid_, SIGTERM);
  const auto start = Clock::now();
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exitCode_ = ExitCodeOf(status);
      break;
    }
    if (Since(start) > timeLimitSeconds) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exitCode_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  exited_ = true;
  if (reader_.joinable()) reader_.join();
  return exitCode_;
}

std::string ServerProcess::Log() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return log_;
}

bool ServerProcess::WaitForLog(const std::string& text, double seconds) const {
  const auto start = Clock::now();
  while (Since(start) < seconds) {
    if (Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Finished RunServeToExit(const std::vector<std::string>& args, double timeLimitSeconds) {
  return RunToExit(VELKOR_SERVE_EXE, args, timeLimitSeconds);
}

Finished RunRenderToExit(const std::vector<std::string>& args, double timeLimitSeconds) {
  return RunToExit(VELKOR_RENDER_EXE, args, timeLimitSeconds);
}

}  // namespace velkor::serve::test
