/*
 * Runs the server as a child process and talks to it over plain loopback sockets. The constructor
 * spawns it, starts a thread that gathers its stderr into log_ under mutex_, and polls the port
 * file until a port or an early exit shows. The child is reaped once, either there or in
 * WaitForExit, and exited_ records this so that later calls return the stored exit code. The
 * socket functions keep no state and need just the port.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>

namespace velkor::serve::test {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// WEXITSTATUS means something only after a normal exit, so a death by signal is told apart as -1.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string GetMapPath(const std::string& layers, const std::string& bbox, int width, int height,
                       const std::string& more) {
  // One empty style per layer takes one comma fewer than there are layers, just as the layer list
  // has: "sat,map" gives ",".
  const std::string styles(std::count(layers.begin(), layers.end(), ','), ',');
  return "/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=" + layers + "&STYLES=" + styles +
         "&CRS=CRS:84&BBOX=" + bbox + "&WIDTH=" + std::to_string(width) +
         "&HEIGHT=" + std::to_string(height) + "&FORMAT=image/png" + more;
}

ServerProcess::ServerProcess(const std::vector<std::string>& extraArgs) {
  const std::string portFile = (scratch_ / "port").string();
  std::vector<std::string> argv = {VELKOR_SERVE_EXE, "--listen", "127.0.0.1:0", "--port-file",
                                   portFile};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  int outFd = -1, errFd = -1;
  pid_ = host::test::SpawnProgram(argv, outFd, errFd);
  if (pid_ < 0) return;
  close(outFd);
  // Reading must go on for as long as the server runs, or a full pipe would block it in a write to
  // stderr. The loop ends when the pipe's writing side is closed.
  reader_ = std::thread([this, errFd] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(errFd, buffer, sizeof buffer);
      if (n <= 0) break;
      // Taken after read returns, so that Log is not held up while the thread waits for output.
      std::lock_guard<std::mutex> hold(mutex_);
      log_.append(buffer, static_cast<std::size_t>(n));
    }
    close(errFd);
  });
  // If 30 seconds pass without a port, port_ stays 0 and started() is false, while the child still
  // runs until the destructor stops it.
  for (const auto start = Clock::now(); Since(start) < 30;) {
    std::ifstream in(portFile);
    int port = 0;
    // The file may not exist yet or may still be empty; both fail the extraction and lead to
    // another round.
    if (in >> port && port > 0) {
      port_ = port;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it failed to start
      exitCode_ = ExitCodeOf(status);
      // The child is reaped now and its pid may be given to another process, so Stop must not
      // signal it any more.
      exited_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServerProcess::~ServerProcess() {
  Stop();
  // Needed when the server exited during the constructor: Stop then returns early, and destroying
  // a thread that is still joinable would end the test program.
  if (reader_.joinable()) reader_.join();
}

int ServerProcess::Stop(double timeLimitSeconds) {
  if (pid_ < 0 || exited_) return exitCode_;
  kill(pid_, SIGTERM);
  return WaitForExit(timeLimitSeconds);
}

int ServerProcess::WaitForExit(double timeLimitSeconds) {
  if (pid_ < 0 || exited_) return exitCode_;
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
      // Blocks until the killed child is reaped, so that no zombie is left behind.
      waitpid(pid_, &status, 0);
      exitCode_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  exited_ = true;
  // The join waits for the end of the pipe, so Log holds the complete output once this returns.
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

int Connect(int port, const char* from) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (from != nullptr) {
    // The source port stays 0, which lets the system pick a free one; only the address is fixed.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // test program. send may take just a part of the text, hence the loop.
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Exchange(int port, const std::string& text) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  std::string answer;
  if (SendAll(fd, text)) {
    char buffer[65536];
    // Reads until the peer closes or an error occurs, with no time limit, so the text sent must be
    // such that the server closes the connection afterwards.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  close(fd);
  return answer;
}

Finished RunServeToExit(const std::vector<std::string>& args, double timeLimitSeconds) {
  std::vector<std::string> argv = {VELKOR_SERVE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return host::test::RunProgram(argv, timeLimitSeconds);
}

}  // namespace velkor::serve::test
