#include "host/sources/http_fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "host/sources/fetch_interest.h"
#include "host/sources/fetch_progress.h"
#include "host/sources/tile_cache.h"
#include "host/sources/tile_check.h"

namespace velkor::host {

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  std::size_t index;
  int attempt;  // 0 for the first
  Clock::time_point notBefore;
};

struct Transfer {
  std::size_t index = 0;
  int attempt = 0;
  bool cutToDeadline = false;  // its time-out ends at the deadline
  std::size_t maxBytes = 0;
  bool tooLarge = false;
  const FetchInterest* interest = nullptr;
  bool cancelled = false;  // ended because nobody wanted the tile any more
  Bytes body;
  char errorText[CURL_ERROR_SIZE] = {};
};

size_t WriteBody(char* data, size_t one, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = one * count;
  if (transfer->body.size() + n > transfer->maxBytes) {
    transfer->tooLarge = true;
    return 0;  // makes libcurl abort the transfer
  }
  transfer->body.insert(transfer->body.end(), data, data + n);
  return n;
}

// libcurl asks during a transfer, at every turn of the batch's loop (the
// loop wakes at least every 100 ms): a tile that nobody wants any more ends
// there, its connection closed.
int StillWanted(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->interest == nullptr || transfer->interest->Wanted(transfer->index)) return 0;
  transfer->cancelled = true;
  return 1;  // makes libcurl abort the transfer
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The answers by which a server says that it has no such tile.
bool MeansNoTile(long status) { return status == 404 || status == 410 || status == 204; }

// What passes, as curl --retry sees it, and also connections refused or
// reset and bodies cut short, which a busy server or its proxy produce.
bool Retryable(CURLcode result, long status) {
  switch (result) {
    case CURLE_OK:
      return status == 408 || status == 429 || (status >= 500 && status <= 599);
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return true;
    default:
      return false;
  }
}

// Connections that failed and time-outs: what the breaker counts. Every
// other end of a transfer heard from the host, or says nothing of it.
bool Unreachable(CURLcode result) {
  return result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
         result == CURLE_OPERATION_TIMEDOUT;
}

// The address a URL's transfer connects to, the breaker's name for it:
// "HOST:PORT" of the URL, or the one address of --connect-to.
std::string HostOf(const std::string& url, const std::string& connectTo) {
  if (!connectTo.empty()) return connectTo;
  std::string key = url;
  CURLU* parsed = curl_url();
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      key = std::string(host) + ":" + port;
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return key;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

class Batch {
 public:
  Batch(const HttpOptions& options, const std::vector<std::string>& urls,
        std::vector<FetchedTile>& tiles, FetchProgress* progress, const FetchInterest* interest,
        const TileCache* cache, HttpTileSource::Shared& shared)
      : options_(options),
        urls_(urls),
        tiles_(tiles),
        progress_(progress),
        interest_(interest),
        cache_(cache),
        shared_(shared),
        hosts_(urls.size()) {}

  ~Batch() {
    for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_.get(), easy.get());
  }

  // false only for a failure of the fetcher itself; each tile's end is in tiles.
  bool Run(std::deque<Pending> queue, std::string& error) {
    multi_.reset(curl_multi_init());
    if (!multi_) return Fail("cannot start libcurl", error);
    if (!options_.connectTo.empty()) {
      // Empty source host and port: every host and port of the URLs.
      connectTo_.reset(curl_slist_append(nullptr, ("::" + options_.connectTo).c_str()));
    }
    queue_ = std::move(queue);
    for (const Pending& pending : queue_) {
      hosts_[pending.index] = HostOf(urls_[pending.index], options_.connectTo);
    }
    while (!queue_.empty() || !active_.empty()) {
      if (!StartDue(error)) return false;
      int running = 0;
      if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
        return Fail("libcurl failed", error);
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Finished(message->easy_handle, message->data.result);
      }
      if (queue_.empty() && active_.empty()) break;
      curl_multi_poll(multi_.get(), nullptr, 0, WaitMs(), nullptr);
    }
    return true;
  }

 private:
  static bool Fail(const std::string& text, std::string& error) {
    error = text;
    return false;
  }

  // How long the loop may sleep: until the next retry is due, at most 100 ms;
  // a moment when transfers wait for another's trial, which may end any time.
  int WaitMs() const {
    auto wait = std::chrono::milliseconds(100);
    if (waitingForTrial_) wait = std::chrono::milliseconds(10);
    if (active_.empty() && !queue_.empty() && !waitingForTrial_) {
      const auto due = std::min_element(queue_.begin(), queue_.end(), [](auto& a, auto& b) {
                         return a.notBefore < b.notBefore;
                       })->notBefore;
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
      wait = std::clamp(until, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
  }

  // A transfer would get less than a few milliseconds: libcurl's clock,
  // in whole milliseconds, may end one cut to the deadline that early.
  bool DeadlinePassed(Clock::time_point now) const {
    return shared_.deadline - now <= std::chrono::milliseconds(5);
  }

  std::string DeadlinePassedText() const {
    return "the download deadline of " + SecondsText(options_.deadlineSeconds) + " s passed";
  }
  std::string DeadlineReason() const { return "not fetched: " + DeadlinePassedText(); }

  void Tell(const std::optional<std::string>& line) const {
    if (line && options_.notice) options_.notice(*line);
  }

  // Once for the source, whichever of its fetches comes first.
  void TellDeadline() const {
    if (!shared_.deadlineTold.exchange(true)) {
      Tell(DeadlinePassedText() + "; the remaining tiles fail at once");
    }
  }

  // A tile that nobody wants any more, that will not be had in time, or
  // whose host's breaker is open, fails now rather than when its turn or
  // its retry comes. The first of these says nothing of the host.
  bool FailsAtOnce(const Pending& pending, Clock::time_point now) {
    std::string why;
    if (interest_ != nullptr && !interest_->Wanted(pending.index)) {
      EndCancelled(pending.index, 0);
      return true;
    }
    if (DeadlinePassed(now) || pending.notBefore >= shared_.deadline) {
      TellDeadline();
      why = DeadlineReason();
    } else if (options_.breaker == nullptr ||
               !options_.breaker->Refuses(hosts_[pending.index], why, now)) {
      return false;
    }
    End(pending.index, TileState::Failed, std::move(why), 0);
    return true;
  }

  bool StartDue(std::string& error) {
    const auto now = Clock::now();
    waitingForTrial_ = false;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (FailsAtOnce(*it, now)) {
        it = queue_.erase(it);
        continue;
      }
      if (it->notBefore > now || active_.size() >= MaxActive()) {
        ++it;
        continue;
      }
      std::string why;
      const HostBreaker::Admission admission =
          options_.breaker != nullptr ? options_.breaker->Admit(hosts_[it->index], why, now)
                                      : HostBreaker::Admission::Go;
      if (admission == HostBreaker::Admission::Wait) {
        waitingForTrial_ = true;
        ++it;
        continue;
      }
      if (admission == HostBreaker::Admission::Refused) {
        End(it->index, TileState::Failed, std::move(why), 0);
      } else if (!Start(*it, error)) {
        return false;
      }
      it = queue_.erase(it);
    }
    return true;
  }

  // A transfer's time-out, cut to what is left until the deadline.
  long TimeoutMs(long perAttempt) const {
    if (shared_.deadline == Clock::time_point::max()) return perAttempt;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(shared_.deadline - Clock::now()).count();
    return std::clamp<long>(static_cast<long>(left), 1, perAttempt);
  }

  std::size_t MaxActive() const { return static_cast<std::size_t>(std::max(1, options_.jobs)); }

  bool Start(const Pending& pending, std::string& error) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return Fail("cannot start libcurl", error);
    auto transfer = std::make_unique<Transfer>();
    transfer->index = pending.index;
    transfer->attempt = pending.attempt;
    transfer->maxBytes = options_.maxFileBytes;
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, urls_[pending.index].c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, TimeoutMs(options_.connectTimeoutMs));
    const long timeoutMs = TimeoutMs(options_.timeoutMs);
    transfer->cutToDeadline = timeoutMs < options_.timeoutMs;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (interest_ != nullptr) {
      transfer->interest = interest_;
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, StillWanted);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, transfer.get());
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }
    // Tile URLs are plain web addresses, and so is every place a provider
    // that moved may send the tool: never a file or another protocol.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options_.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.maxRedirects);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxFileBytes));
    if (connectTo_) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo_.get());
    if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) {
      return Fail("cannot start libcurl", error);
    }
    active_.emplace_back(std::move(easy), std::move(transfer));
    return true;
  }

  void Retry(const Transfer& transfer, curl_off_t retryAfter) {
    double wait = options_.retryBaseSeconds * std::pow(2.0, transfer.attempt);
    if (retryAfter > 0) wait = std::max(wait, static_cast<double>(retryAfter));
    wait = std::min(wait, options_.maxRetryWaitSeconds);
    queue_.push_back(Pending{transfer.index, transfer.attempt + 1,
                             Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(wait))});
  }

  void End(std::size_t index, TileState state, std::string reason, std::size_t bytes) {
    FetchedTile& tile = tiles_[index];
    tile.state = state;
    tile.reason = std::move(reason);
    if (progress_ != nullptr) progress_->TileDone(bytes);
  }

  void EndCancelled(std::size_t index, std::size_t bytes) {
    tiles_[index].cancelled = true;
    End(index, TileState::Failed, kCancelledReason, bytes);
  }

  void Finished(CURL* easy, CURLcode result) {
    auto it = std::find_if(active_.begin(), active_.end(),
                           [&](auto& entry) { return entry.first.get() == easy; });
    if (it == active_.end()) return;
    curl_multi_remove_handle(multi_.get(), easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter);
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    const char* next = nullptr;  // where the last redirect pointed, not followed
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    const char* last = nullptr;  // the last URL asked for, or refused
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &last);
    const std::string nextUrl = next != nullptr ? next : "";
    const std::string lastUrl = last != nullptr ? last : "";
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    active_.erase(it);  // cleans up the handle
    const std::size_t index = transfer->index;
    if (transfer->cancelled) {
      // Neither a failure of the host nor a word from it; a trial that
      // ended so leaves the next transfer to be the trial.
      if (options_.breaker != nullptr) options_.breaker->Abandoned(hosts_[index]);
      EndCancelled(index, transfer->body.size());
      return;
    }
    const std::string curlCause =
        transfer->errorText[0] != '\0' ? transfer->errorText : curl_easy_strerror(result);
    const bool pastDeadline = DeadlinePassed(Clock::now()) ||
                              (transfer->cutToDeadline && result == CURLE_OPERATION_TIMEDOUT);
    if (options_.breaker != nullptr) {
      if (result == CURLE_OK) {
        Tell(options_.breaker->Reached(hosts_[index]));
      } else if (Unreachable(result) && !(pastDeadline && result == CURLE_OPERATION_TIMEDOUT)) {
        // A transfer that the deadline cut says nothing of its host.
        Tell(options_.breaker->Unreachable(hosts_[index], curlCause));
      }
    }
    const bool mayRetry = transfer->attempt < options_.retries && !pastDeadline;

    if (result == CURLE_OK && MeansNoTile(status)) {
      // Gone from the server (seen by --refresh): gone from the cache too.
      if (cache_ != nullptr) cache_->Remove(urls_[index]);
      End(index, TileState::Missing, "HTTP " + std::to_string(status), transfer->body.size());
      return;
    }
    std::string cause;
    if (result == CURLE_OK && status == 200) {
      FetchedTile& tile = tiles_[index];
      if (DecodeAsTile(transfer->body, tile, cause)) {
        // Only a file that is a tile goes into the cache. One that cannot be
        // kept is used all the same: the cache serves the run, it never
        // fails it.
        std::string unkept;
        if (cache_ != nullptr && !cache_->Store(urls_[index], transfer->body, unkept) &&
            !shared_.cacheTold.exchange(true)) {
          Tell(unkept + "; tiles are used but not kept");
        }
        const std::size_t bytes = transfer->body.size();
        tile.file = std::move(transfer->body);
        End(index, TileState::Here, {}, bytes);
        return;
      }
      // A page from a proxy, a body cut short without a length: may pass.
      if (mayRetry) {
        Retry(*transfer, 0);
        return;
      }
      cause = "no tile: " + cause;
    } else if (Retryable(result, status) && mayRetry) {
      Retry(*transfer, retryAfter);
      return;
    } else if (transfer->tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      cause = "the file is larger than " + std::to_string(options_.maxFileBytes) + " bytes";
    } else if (result == CURLE_OPERATION_TIMEDOUT && pastDeadline) {
      TellDeadline();
      cause = DeadlinePassedText();
    } else if (result == CURLE_TOO_MANY_REDIRECTS) {
      cause = "more than " + std::to_string(options_.maxRedirects) + " redirects, the last to " +
              nextUrl;
    } else if (result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
      cause = "a redirect to " + lastUrl + ", which is neither http nor https";
    } else if (result != CURLE_OK) {
      cause = curlCause;
    } else {
      cause = "HTTP " + std::to_string(status);
    }
    if (transfer->attempt > 0) {
      cause += " (after " + std::to_string(transfer->attempt + 1) + " attempts)";
    }
    End(index, TileState::Failed, std::move(cause), transfer->body.size());
  }

  const HttpOptions& options_;
  const std::vector<std::string>& urls_;
  std::vector<FetchedTile>& tiles_;
  FetchProgress* progress_;
  const FetchInterest* interest_;  // null: every tile is wanted
  const TileCache* cache_;
  HttpTileSource::Shared& shared_;
  std::vector<std::string> hosts_;  // the breaker's name for each URL's host
  bool waitingForTrial_ = false;    // in the last StartDue
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<curl_slist, ListDeleter> connectTo_;
  std::deque<Pending> queue_;
  std::vector<std::pair<std::unique_ptr<CURL, EasyDeleter>, std::unique_ptr<Transfer>>> active_;
};

// The cached tile for url, if the cache holds one. An entry that is no tile
// is removed so that the fetch replaces it; with --offline it stays for the
// user to see, and the tile fails with its name.
bool FromCache(const TileCache& cache, const std::string& url, bool offline, FetchedTile& tile) {
  Bytes file;
  if (!cache.Load(url, file)) return false;
  std::string reason;
  if (DecodeAsTile(file, tile, reason)) {
    tile.state = TileState::Here;
    tile.origin = TileOrigin::Disk;
    tile.file = std::move(file);
    return true;
  }
  const std::string path = cache.PathFor(url).string();
  if (offline) {
    tile.state = TileState::Failed;
    tile.reason = "the cache file " + path + " holds no tile (" + reason +
                  "); a run that may download fetches it again";
    return true;
  }
  cache.Remove(url);
  return false;
}

}  // namespace

HttpTileSource::HttpTileSource(HttpOptions options)
    : options_(std::move(options)), shared_(std::make_unique<Shared>()) {
  // libcurl's global state, set up once before any thread starts a transfer.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpTileSource::~HttpTileSource() = default;

bool HttpTileSource::Fetch(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles,
                           std::string& error, FetchProgress* progress,
                           const FetchInterest* interest) const {
  tiles.assign(urls.size(), FetchedTile{});
  // The deadline counts from the first fetch: loading and planning before
  // it are no downloads.
  std::call_once(shared_->started, [this] {
    if (options_.deadlineSeconds > 0) {
      shared_->deadline =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(options_.deadlineSeconds));
    }
  });
  std::optional<TileCache> cache;
  if (options_.cacheDir) cache.emplace(*options_.cacheDir);

  std::deque<Pending> queue;
  const auto now = Clock::now();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (cache && !options_.refresh && FromCache(*cache, urls[i], options_.offline, tiles[i])) {
      if (progress != nullptr) progress->TileDone(tiles[i].file.size());
      continue;
    }
    if (options_.offline) {
      tiles[i].state = TileState::Failed;
      // Missing tiles are never cached, so this is also how they come back.
      tiles[i].reason = "not in the cache, and the source is offline";
      if (progress != nullptr) progress->TileDone(0);
      continue;
    }
    queue.push_back(Pending{i, 0, now});
  }
  if (queue.empty()) return true;
  Batch batch(options_, urls, tiles, progress, interest, cache ? &*cache : nullptr, *shared_);
  return batch.Run(std::move(queue), error);
}

}  // namespace velkor::host
