// velkor-render on a large output: a 20,000 x 20,000 GeoTIFF of "sat" at
// zoom 15, with one strip thread and with one per core, on the synthetic
// source's flat colours and on its photographic texture (photo:1), which
// deflates as aerial imagery does. The tool runs as
// its own process, as a user runs it, so that its peak resident memory is
// its own; its tiles come over loopback HTTP from this process, which makes
// each synthetic tile once and then serves it from memory, so that the
// source does not dominate.
//
// Counters: megapixels per second of the whole run (wall clock), the tool's
// peak RSS in MB, the CPU seconds of all its threads, and its stage times
// (--verbose): downloads with decoding, decoding, compositing and encoding
// (laying out and deflating) summed over the strips that run side by side,
// and writing on the one thread that writes.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/sources/synthetic_tile_service.h"

extern char** environ;

namespace {

constexpr int kEdgePx = 20000;
// About 80 km a side near the zone's central meridian: the output's pixel
// is about the 4 m of a zoom-15 tile pixel.
constexpr const char* kBbox = "14.4,49.7,15.52,50.42";

// httplib listens with a backlog of 5: with every strip opening its
// connections at once, connections past it waited a second or more for
// their SYN to be sent again, and the run stood idle. Listening again on the
// bound socket raises the backlog.
class Listener : public httplib::Server {
 public:
  void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

class MemoryTileServer {
 public:
  explicit MemoryTileServer(velkor::host::SyntheticTexture texture) : texture_(texture) {
    // Every strip keeps its transfers' connections open: a worker each.
    server_.new_task_queue = [] { return new httplib::ThreadPool(256); };
    // A tile's header and body leave at once: with Nagle's algorithm each
    // answer waited for the client's delayed acknowledgement, and the
    // downloads took most of a one-thread run.
    server_.set_tcp_nodelay(true);
    // A connection serves a strip's tiles to the end, as tile servers keep
    // theirs open, instead of httplib's 5 requests and a new connection.
    server_.set_keep_alive_max_count(100000);
    server_.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string url = "http://" + request.get_header_value("Host") + request.target;
      std::shared_ptr<const velkor::host::TileResponse> tile;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        auto& slot = tiles_[url];
        if (!slot) {
          slot = std::make_shared<velkor::host::TileResponse>(
              velkor::host::AnswerTileUrl(url, texture_));
        }
        tile = slot;
      }
      response.status = tile->status;
      response.set_content(reinterpret_cast<const char*>(tile->body.data()), tile->body.size(),
                           tile->contentType.empty() ? "text/plain" : tile->contentType.c_str());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
    server_.WidenBacklog();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~MemoryTileServer() {
    server_.stop();
    thread_.join();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  velkor::host::SyntheticTexture texture_;
  Listener server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const velkor::host::TileResponse>> tiles_;
};

MemoryTileServer& Server(bool photo) {
  static MemoryTileServer flat(velkor::host::SyntheticTexture::Flat);
  static MemoryTileServer textured(velkor::host::SyntheticTexture::Photo);
  return photo ? textured : flat;
}

struct Run {
  int status = -1;
  double seconds = 0;
  double peakRssMb = 0;
  double cpuSeconds = 0;  // user and system, all threads
  // From --verbose: download (decoding included), decode, compose and
  // encode summed over the strips, write on the one thread that writes.
  double download = 0, decode = 0, compose = 0, encode = 0, write = 0;
};

Run RunTool(const std::vector<std::string>& args, const std::string& errPath) {
  std::vector<char*> argv;
  std::string exe = VELKOR_RENDER_EXE;
  argv.push_back(exe.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  // The tool's stderr (progress, the stage times) into a file of its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::ifstream err(errPath);
  for (std::string line; std::getline(err, line);) {
    if (line.rfind("stages: ", 0) == 0) {
      std::sscanf(line.c_str(),
                  "stages: download %lf s, decode %lf s, compose %lf s, encode %lf s, write %lf s",
                  &run.download, &run.decode, &run.compose, &run.encode, &run.write);
    }
  }
  return run;
}

std::vector<std::string> Args(int threads, bool photo, const std::string& out) {
  std::vector<std::string> args = {"--layer",
                                   "sat",
                                   "--bbox",
                                   kBbox,
                                   "--size",
                                   std::to_string(kEdgePx) + "x" + std::to_string(kEdgePx),
                                   "--zoom",
                                   "15",
                                   "--source",
                                   "http",
                                   "--connect-to",
                                   Server(photo).Address(),
                                   "--jobs",
                                   "4",
                                   "--verbose",
                                   "--out",
                                   out};
  if (threads > 0) args.insert(args.end(), {"--threads", std::to_string(threads)});
  // More options for the tool, such as "--co ZLEVEL=1" or "--max-memory 2048".
  if (const char* more = std::getenv("VELKOR_RENDER_BENCH_ARGS")) {
    std::istringstream words(more);
    for (std::string word; words >> word;) args.push_back(word);
  }
  return args;
}

// Args: strip threads (0 for the tool's default, one per core); photo 1 for
// the photographic texture.
void BM_RenderLargeGeoTiff(benchmark::State& state) {
  const bool photo = state.range(1) != 0;
  const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                    ("velkor-render-bench-" + std::to_string(getpid()) + ".tif");
  const std::string errPath = out.string() + ".stderr";
  static bool warm[2] = {false, false};
  if (!warm[photo]) {
    // Every tile made once before anything is timed.
    const Run fill = RunTool(Args(0, photo, out.string()), errPath);
    if (fill.status != 0) state.SkipWithError("the warm-up render failed");
    warm[photo] = true;
  }
  Run run;
  for (auto _ : state) {
    run = RunTool(Args(static_cast<int>(state.range(0)), photo, out.string()), errPath);
    if (run.status != 0) {
      state.SkipWithError("velkor-render failed");
      break;
    }
    state.SetIterationTime(run.seconds);
  }
  std::filesystem::remove(out);
  std::filesystem::remove(errPath);
  state.counters["download_s"] = run.download;
  state.counters["decode_s"] = run.decode;
  state.counters["compose_s"] = run.compose;
  state.counters["encode_s"] = run.encode;
  state.counters["write_s"] = run.write;
  state.counters["Mpx_per_s"] = static_cast<double>(kEdgePx) * kEdgePx / 1e6 / run.seconds;
  state.counters["peak_RSS_MB"] = run.peakRssMb;
  state.counters["cpu_s"] = run.cpuSeconds;
}
BENCHMARK(BM_RenderLargeGeoTiff)
    ->ArgNames({"threads", "photo"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // VELKOR_RENDER_BENCH_SERVE=1: only the tile server, its address on
  // stdout, until killed, to run and profile the tool by hand against it
  // (VELKOR_RENDER_BENCH_PHOTO=1: its photographic tiles).
  if (std::getenv("VELKOR_RENDER_BENCH_SERVE") != nullptr) {
    std::printf("%s\n",
                Server(std::getenv("VELKOR_RENDER_BENCH_PHOTO") != nullptr).Address().c_str());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}
