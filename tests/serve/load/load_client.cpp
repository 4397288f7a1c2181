// A load client for velkor-serve: N clients on their own keep-alive
// connections, each asking for a list of requests in turn for a while.
// Every answer is checked against the one-client answer of the same request
// (fetched first, one at a time), so that a race in the server shows as a
// wrong image rather than hiding in an average.
//
//   velkor_serve_load --port P --targets FILE --clients 1,16,64 --seconds 60
//                     [--pid PID --max-rss-mb MB]
//
// Prints one line per client count (requests, requests a second, p50 and
// p99 latency, failures) and exits 1 on any failure or an RSS past the bound.
// With --pid, also what a request cost the server (CPU, page faults) and
// what this client took of the machine, both on the same cores.
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 0;
  std::string targetsFile;
  std::vector<int> clients = {1, 16, 64};
  double seconds = 60;
  long pid = 0;
  long maxRssMb = 0;
};

struct Phase {
  std::atomic<long> requests{0};
  std::atomic<long> failures{0};
  std::mutex mutex;
  std::vector<double> latenciesMs;
  std::string firstFailure;
};

long PeakRssKib(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A process's CPU seconds and minor page faults so far.
struct Usage {
  double userSeconds = 0, systemSeconds = 0;
  double minorFaults = 0;
};

Usage ProcessUsage(long pid) {
  Usage usage;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command, which may hold spaces, in brackets.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return usage;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string word; fields >> word;) f.push_back(word);
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  if (f.size() < 13) return usage;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  usage.minorFaults = std::stod(f[7]);
  usage.userSeconds = std::stod(f[11]) / tick;
  usage.systemSeconds = std::stod(f[12]) / tick;
  return usage;
}

// CPU seconds that all processes of the machine have run, from /proc/stat.
double MachineBusySeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;  // "cpu": the sum over the cores
  // user nice system idle iowait irq softirq steal
  double field[8] = {};
  for (double& value : field) stat >> value;
  const double busy =
      field[0] + field[1] + field[2] + field[5] + field[6] + field[7];  // not idle, not iowait
  return busy / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(self.ru_utime) + seconds(self.ru_stime);
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  return values[at];
}

void Client(const Options& o, const std::vector<std::string>& targets,
            const std::vector<std::string>& reference, std::size_t first, Clock::time_point end,
            Phase& phase) {
  httplib::Client client("127.0.0.1", o.port);
  client.set_keep_alive(true);
  client.set_read_timeout(300);
  std::vector<double> latencies;
  for (std::size_t k = first; Clock::now() < end; ++k) {
    const std::size_t i = k % targets.size();
    const auto start = Clock::now();
    const auto res = client.Get(targets[i].c_str());
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++phase.requests;
    std::string failure;
    if (!res) {
      failure = "no answer (" + httplib::to_string(res.error()) + ")";
    } else if (res->status != 200) {
      failure = "status " + std::to_string(res->status);
    } else if (res->body != reference[i]) {
      failure = "an answer that differs from the one-client answer";
    }
    if (!failure.empty()) {
      ++phase.failures;
      std::lock_guard<std::mutex> hold(phase.mutex);
      if (phase.firstFailure.empty()) phase.firstFailure = targets[i] + ": " + failure;
    }
  }
  std::lock_guard<std::mutex> hold(phase.mutex);
  phase.latenciesMs.insert(phase.latenciesMs.end(), latencies.begin(), latencies.end());
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") {
      o.port = std::stoi(value);
    } else if (name == "--targets") {
      o.targetsFile = value;
    } else if (name == "--clients") {
      o.clients.clear();
      std::stringstream list(value);
      for (std::string n; std::getline(list, n, ',');) o.clients.push_back(std::stoi(n));
    } else if (name == "--seconds") {
      o.seconds = std::stod(value);
    } else if (name == "--pid") {
      o.pid = std::stol(value);
    } else if (name == "--max-rss-mb") {
      o.maxRssMb = std::stol(value);
    } else {
      return false;
    }
  }
  return o.port > 0 && !o.targetsFile.empty() && !o.clients.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: velkor_serve_load --port P --targets FILE [--clients 1,16,64] "
                 "[--seconds S] [--pid PID --max-rss-mb MB]\n");
    return 2;
  }
  std::vector<std::string> targets;
  std::ifstream in(o.targetsFile);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) targets.push_back(line);
  }
  if (targets.empty()) {
    std::fprintf(stderr, "velkor_serve_load: no targets in %s\n", o.targetsFile.c_str());
    return 2;
  }

  // The one-client answers, one request at a time.
  std::vector<std::string> reference;
  {
    httplib::Client client("127.0.0.1", o.port);
    client.set_read_timeout(300);
    for (const std::string& target : targets) {
      const auto res = client.Get(target.c_str());
      if (!res || res->status != 200) {
        std::fprintf(stderr, "velkor_serve_load: %s: %s\n", target.c_str(),
                     res ? ("status " + std::to_string(res->status)).c_str() : "no answer");
        return 1;
      }
      reference.push_back(res->body);
    }
  }

  bool ok = true;
  for (int clients : o.clients) {
    Phase phase;
    const Usage serverBefore = o.pid > 0 ? ProcessUsage(o.pid) : Usage{};
    const double ownBefore = OwnCpuSeconds();
    const double machineBefore = MachineBusySeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(o.seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back(Client, std::cref(o), std::cref(targets), std::cref(reference),
                           static_cast<std::size_t>(c) * 7, end, std::ref(phase));
    }
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double p50 = Percentile(phase.latenciesMs, 0.50);
    const double p99 = Percentile(phase.latenciesMs, 0.99);
    std::printf(
        "clients %3d: %6ld requests, %8.1f requests/s, p50 %7.2f ms, p99 %7.2f ms, %ld failed\n",
        clients, phase.requests.load(), phase.requests / elapsed, p50, p99, phase.failures.load());
    if (o.pid > 0 && phase.requests > 0) {
      const Usage after = ProcessUsage(o.pid);
      const double n = static_cast<double>(phase.requests.load());
      const double server = after.userSeconds + after.systemSeconds - serverBefore.userSeconds -
                            serverBefore.systemSeconds;
      const double own = OwnCpuSeconds() - ownBefore;
      const double others = MachineBusySeconds() - machineBefore - server - own;
      std::printf(
          "  server: %.2f ms CPU a request (%.2f ms of it in the system), %.1f page faults a "
          "request, %.1f cores; this client: %.2f cores; everything else: %.1f cores\n",
          1e3 * server / n, 1e3 * (after.systemSeconds - serverBefore.systemSeconds) / n,
          (after.minorFaults - serverBefore.minorFaults) / n, server / elapsed, own / elapsed,
          std::max(0.0, others / elapsed));
    }
    if (phase.failures > 0) {
      std::printf("  first failure: %s\n", phase.firstFailure.c_str());
      ok = false;
    }
    std::fflush(stdout);
  }
  if (o.pid > 0) {
    const long rssMb = PeakRssKib(o.pid) / 1024;
    std::printf("server peak RSS %ld MB", rssMb);
    if (o.maxRssMb > 0) std::printf(" (bound %ld MB)", o.maxRssMb);
    std::printf("\n");
    if (o.maxRssMb > 0 && rssMb > o.maxRssMb) ok = false;
  }
  return ok ? 0 : 1;
}
