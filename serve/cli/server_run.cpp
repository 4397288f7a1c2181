#include "serve/cli/server_run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/session/plugin_loader.h"
#include "host_common/plugin_text.h"
#include "host/session/rectangle_render.h"
#include "host/sources/host_breaker.h"
#include "host/sources/http_fetcher.h"
#include "host/sources/synthetic_tile_service.h"
#include "serve/http/http_front.h"
#include "serve/map/coverage_box.h"
#include "serve/map/map_renderer.h"
#include "host/sources/store_tile_source.h"
#include "host/sources/tile_store.h"
#include "serve/page/map_page.h"
#include "serve/page/static_files.h"
#include "serve/wms/capabilities.h"
#include "serve/wms/map_request.h"
#include "serve/service/public_base.h"
#include "serve/service/tile_service.h"
#include "serve/service/wms_service.h"

namespace velkor::serve {

namespace {

// Request threads beyond the workers: a request waiting for a worker holds
// one (idle and slow connections hold none).
constexpr int kSpareRequestThreads = 64;

// Past the linger of the last connections, the front's own stop is late;
// a front halted then may take kHaltWait to return.
constexpr auto kLingerSlack = std::chrono::seconds(1);
constexpr auto kHaltWait = std::chrono::seconds(5);

// A tile host that stopped answering costs a run of time-outs, then its
// requests fail at once for a while, as nginx's upstreams do, and a trial
// after that finds out whether it is back.
constexpr int kBreakerFailures = 5;
constexpr auto kBreakerCoolDown = std::chrono::seconds(10);

std::shared_ptr<host::HostBreaker> MakeServeBreaker() {
  return std::make_shared<host::HostBreaker>(kBreakerFailures, kBreakerCoolDown);
}

int Fail(std::FILE* log, int code, const std::string& message) {
  std::fprintf(log, "velkor-serve: %s\n", message.c_str());
  return code;
}

// The port for scripts, through a temporary file and a rename, so that a
// reader sees no file or the whole line.
bool WritePortFile(const std::string& path, int port, std::string& error) {
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  bool ok = file != nullptr && std::fprintf(file, "%d\n", port) > 0;
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    error = "cannot write the port file " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
  }
  return ok;
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The next stop signal within seconds, or 0 when none came.
int NextSignalWithin(const sigset_t& set, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal > 0) return signal;
    if (errno != EINTR) return 0;  // EAGAIN: the time is up
  }
}

// Waits for SIGINT or SIGTERM on its own thread (both are blocked in every
// other). With a drain, the front goes on serving with /health at 503 until
// the drain is over or a second signal comes; then the maps still queued
// are refused (503, Retry-After, the connection closed), the front stops
// accepting, and the maps being made get --stop-timeout to finish. Any that
// had to be cut are counted in the log and give the exit status kServeCut.
class SignalWatch {
 public:
  SignalWatch(HttpFront& front, MapRenderer& maps, const ServeOptions& options, std::FILE* log)
      : front_(front),
        maps_(maps),
        drainSeconds_(options.drainSeconds),
        stopTimeout_(std::chrono::seconds(options.stopTimeoutSeconds)),
        log_(log) {
    thread_ = std::thread([this] { Watch(); });
  }
  ~SignalWatch() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      finished_ = true;
    }
    finishedCv_.notify_all();
    // Wakes sigwait or sigtimedwait: the signal is blocked, so it only waits.
    if (waitingForSignal_) kill(getpid(), SIGTERM);
    thread_.join();
  }

 private:
  bool Finished() {
    std::lock_guard<std::mutex> hold(mutex_);
    return finished_;
  }

  void Watch() {
    const sigset_t set = StopSignals();
    int signal = 0;
    sigwait(&set, &signal);
    if (Finished()) return;
    std::string why = SignalName(signal);
    if (drainSeconds_ > 0) {
      front_.Drain();
      std::fprintf(log_,
                   "velkor-serve: %s: draining for %d s (/health answers 503), then stopping; "
                   "a second signal stops at once\n",
                   why.c_str(), drainSeconds_);
      std::fflush(log_);
      const int again = NextSignalWithin(set, drainSeconds_);
      if (Finished()) return;
      why = again > 0 ? std::string(SignalName(again)) + " again"
                      : "drained " + std::to_string(drainSeconds_) + " s";
    }
    waitingForSignal_ = false;
    const auto until = std::chrono::steady_clock::now() + stopTimeout_;
    const PoolStats before = maps_.Stats();
    maps_.StopTaking();
    std::fprintf(log_,
                 "velkor-serve: %s: finishing %d request(s) in flight (%lld s at most, %zu "
                 "queued map(s) refused), then stopping\n",
                 why.c_str(), front_.RequestsInFlight(),
                 static_cast<long long>(stopTimeout_.count()), before.queued);
    std::fflush(log_);
    front_.Stop();
    const std::size_t mapsCut = maps_.WaitForRunning(stopTimeout_);
    std::unique_lock<std::mutex> hold(mutex_);
    const auto finished = [this] { return finished_; };
    if (mapsCut == 0) {
      // The answers still being written have the stop's time; connections
      // that only linger have their own, whatever the stop's.
      const auto closed =
          std::max(until, std::chrono::steady_clock::now() + kLinger + kLingerSlack);
      if (finishedCv_.wait_until(hold, closed, finished)) return;
      if (front_.RequestsInFlight() == 0) {
        // Whatever still holds the front holds nothing a client waits for.
        std::fprintf(log_,
                     "velkor-serve: %d connection(s) still open after the stop with nothing in "
                     "flight; closing them\n",
                     front_.ConnectionsOpen());
        std::fflush(log_);
        front_.Halt();
        if (finishedCv_.wait_for(hold, kHaltWait, finished)) return;
      }
    }
    if (finished_) return;
    // The maps whose clients still wait, or else whatever the front has
    // not finished answering.
    const long long cut =
        mapsCut > 0 ? static_cast<long long>(mapsCut) : std::max(1, front_.RequestsInFlight());
    std::fprintf(log_, "velkor-serve: %lld request(s) cut, still running after %lld s\n", cut,
                 static_cast<long long>(stopTimeout_.count()));
    std::fflush(log_);
    _exit(kServeCut);
  }

  HttpFront& front_;
  MapRenderer& maps_;
  const int drainSeconds_;
  const std::chrono::seconds stopTimeout_;
  std::FILE* const log_;
  std::mutex mutex_;
  std::condition_variable finishedCv_;
  bool finished_ = false;
  std::atomic<bool> waitingForSignal_{true};
  std::thread thread_;
};

}  // namespace

int RunServer(const ServeOptions& options, std::FILE* out, std::FILE* log) {
  // Before any thread exists, so that every thread inherits the mask and
  // only the watcher sees the signals.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client gone mid-answer is no reason to die

  const std::string pluginPath =
      options.plugin.empty() ? host::DefaultPluginPath() : options.plugin;
  host::PluginLibrary plugin;
  std::string error;
  if (!host::LoadPlugin(pluginPath, plugin, error)) return Fail(log, kServePlugin, error);
  const PluginInfo* info = plugin.QuelPluginInfo();
  if (!host::IsDataPlugin(info))
    return Fail(log, kServePlugin, pluginPath + " is not a data plug-in");
  if (options.version) {
    std::fprintf(out, "velkor-serve %s\nplug-in %s: %s (%s)\n", VELKOR_SERVE_VERSION,
                 pluginPath.c_str(), host::Utf8FromUtf16(info->shortName).c_str(),
                 host::Utf8FromUtf16(info->longName).c_str());
    return kServeOk;
  }

  // The tile hosts' breakers, for every request at once. /health and
  // /metrics read them: breaker->Open() is "provider unreachable",
  // breaker->Snapshot() has the counts and each host's state.
  const std::shared_ptr<host::HostBreaker> breaker = MakeServeBreaker();
  std::unique_ptr<host::TileSource> source;
  if (options.source == ServeSource::Http) {
    host::HttpOptions http = options.http;
    http.breaker = breaker;
    http.notice = [log](const std::string& line) {
      std::fprintf(log, "velkor-serve: %s\n", line.c_str());
      std::fflush(log);
    };
    source = std::make_unique<host::HttpTileSource>(std::move(http));
  } else {
    source = std::make_unique<host::SyntheticTileSource>(
        options.source == ServeSource::SyntheticPhoto ? host::SyntheticTexture::Photo
                                                      : host::SyntheticTexture::Flat);
  }
  host::TileStore store(*source, options.memoryCacheBytes);
  const host::StoreTileSource storeSource(store);
  const host::RectangleRenderer renderer(plugin, storeSource);
  host::GeoRect coverage;
  if (!ProbeCoverageBox(renderer, coverage, error)) return Fail(log, kServePlugin, error);
  std::map<std::string, std::int32_t> ids;
  for (const std::string& name : LayerNames()) {
    const auto id = static_cast<std::int32_t>(ids.size() + 1);
    if (!renderer.InitLayer(host::Utf16FromAscii(name), id)) {
      return Fail(log, kServePlugin, "the plug-in does not serve the layer " + name);
    }
    ids[name] = id;
  }
  const int workers = options.threads > 0
                          ? options.threads
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  MapLimits limits;
  limits.pool.workers = workers;
  limits.pool.memoryBytes = options.maxMemoryBytes;
  limits.pool.maxQueued = static_cast<std::size_t>(options.maxQueued);
  limits.queueTimeout = std::chrono::seconds(options.queueTimeoutSeconds);
  limits.requestTimeout = std::chrono::seconds(options.requestTimeoutSeconds);
  limits.log = log;
  MapRenderer maps(renderer, coverage, ids, limits);
  WmsService wms(maps, coverage, options.maxEdgePx);
  TileService tiles(maps, coverage);
  StaticFiles files;
  if (files.Load(kDebianLeafletFolder) == 0) {
    std::fprintf(log, "velkor-serve: Leaflet is not installed (%s); the map page will not work\n",
                 kDebianLeafletFolder);
  }

  FrontOptions front;
  front.host = options.host;
  front.port = options.port;
  front.threads = workers + kSpareRequestThreads;
  front.accessLog = !options.quiet;
  front.cors = options.cors;
  front.maxConnections = options.maxConnections;
  front.maxConnectionsPerClient = options.maxClientConnections;
  front.idleTimeout = std::chrono::seconds(options.keepAliveSeconds);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> accessLog(nullptr, &std::fclose);
  if (!options.accessLogPath.empty()) {
    accessLog.reset(std::fopen(options.accessLogPath.c_str(), "a"));
    if (!accessLog) {
      return Fail(
          log, kServeFailed,
          "cannot open the access log " + options.accessLogPath + ": " + std::strerror(errno));
    }
    front.accessLogFile = accessLog.get();
  }
  front.caching.maxAgeSeconds = options.maxAgeSeconds;
  if (!options.publicUrl.empty()) {
    std::string why;
    front.publicBase.fixed = ParsePublicUrl(options.publicUrl, front.publicBase.base, why);
  }
  front.publicBase.trustedProxies = options.trustedProxies;
  // What shapes the capabilities document besides the request.
  front.caching.capabilitiesSeed =
      std::string("velkor-serve ") + VELKOR_SERVE_VERSION + "; " +
      host::Utf8FromUtf16(info->shortName) + "; " + host::Utf8FromUtf16(info->longName) +
      "; max-size " + std::to_string(options.maxEdgePx) + "; coverage " +
      FormatDegrees(coverage.west) + "," + FormatDegrees(coverage.south) + "," +
      FormatDegrees(coverage.east) + "," + FormatDegrees(coverage.north);
  // A balancer's passive checks and a poller see the provider gone.
  front.unwell = [breaker] { return breaker->Open() ? "provider unreachable" : std::string(); };
  front.gauges = [&store, &maps, &options, breaker] {
    const host::TileStoreStats tiles = store.Stats();
    ServeGauges g;
    g.tilesFromMemory = tiles.memoryHits;
    g.tilesShared = tiles.sharedWaits;
    g.tilesFromDisk = tiles.fromDisk;
    g.tilesFromNetwork = tiles.fromNetwork;
    g.tilesMade = tiles.made;
    g.tilesMissing = tiles.missing;
    g.tilesFailed = tiles.failed;
    g.tilesCancelled = tiles.cancelled;
    g.downloadsInFlight = tiles.downloadsInFlight;
    g.tileMemoryBytes = tiles.bytesInUse;
    g.tileMemoryLimitBytes = options.memoryCacheBytes;
    for (const auto& [key, count] : maps.ResultCounts()) g.pluginResults[key] = count;
    const PoolStats pool = maps.Stats();
    g.mapsQueued = pool.queued;
    g.mapsRunning = pool.running;
    g.mapMemoryBytes = pool.bytesRunning;
    g.mapMemoryLimitBytes = options.maxMemoryBytes;
    g.mapsPassedAhead = pool.smallPassed;
    g.mapsRefusedQueueFull = pool.queueFull;
    g.mapsQueueTimeouts = pool.queueTimeouts;
    g.mapsDeadlines = pool.deadlines;
    g.mapsClientClosed = pool.callersGone;
    const host::HostBreaker::Stats hosts = breaker->Snapshot();
    for (const host::HostBreaker::HostStats& h : hosts.hosts) {
      const int state = h.state == host::HostBreaker::State::Open       ? 1
                        : h.state == host::HostBreaker::State::HalfOpen ? 2
                                                                        : 0;
      g.providerHosts.emplace_back(h.host, state);
    }
    g.breakerOpened = hosts.opened;
    g.breakerClosed = hosts.closed;
    g.breakerRefused = hosts.refused;
    return g;
  };
  const bool v6 = options.host.find(':') != std::string::npos;
  const std::string listenHost = v6 ? "[" + options.host + "]" : options.host;
  HttpFront http(wms, tiles, MapPageHtml(coverage, tiles.Zooms().min, tiles.Zooms().max), files,
                 front, log);
  if (!http.Bind(error)) return Fail(log, kServeListen, error);

  const std::string base = "http://" + listenHost + ":" + std::to_string(http.port());
  std::fprintf(log,
               "velkor-serve: listening on %s/ (WMS %s/wms), %d workers, coverage %s,%s,%s,%s\n",
               base.c_str(), base.c_str(), workers, FormatDegrees(coverage.west).c_str(),
               FormatDegrees(coverage.south).c_str(), FormatDegrees(coverage.east).c_str(),
               FormatDegrees(coverage.north).c_str());
  std::fflush(log);
  if (!options.portFile.empty() && !WritePortFile(options.portFile, http.port(), error)) {
    return Fail(log, kServeFailed, error);
  }
  {
    SignalWatch watch(http, maps, options, log);
    if (!http.Run()) return Fail(log, kServeFailed, "the server stopped unexpectedly");
  }
  if (!options.portFile.empty()) std::remove(options.portFile.c_str());
  // A map past its deadline may still wait for a provider that does not
  // answer; its client had its 504, and the exit does not wait for it.
  if (const std::size_t left = maps.WaitForIdle(std::chrono::seconds(options.stopTimeoutSeconds));
      left > 0) {
    std::fprintf(log, "velkor-serve: stopped, leaving %zu map(s) past their deadline\n", left);
    std::fflush(log);
    _exit(kServeOk);
  }
  std::fprintf(log, "velkor-serve: stopped\n");
  return kServeOk;
}

}  // namespace velkor::serve
