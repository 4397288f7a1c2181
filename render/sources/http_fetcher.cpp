/*
 * Downloads a batch of tiles in parallel on the caller's thread with libcurl's multi interface.
 * FetchAll answers what it can from the cache and queues the rest; Batch::Run then turns queue
 * entries into running transfers, and Finished puts each result into files, back into the queue
 * for a retry, or into an error that ends the batch. Results are matched by index, as transfers
 * end in no fixed order. Callbacks run inside curl_multi_perform, so nothing here takes a lock.
 */
#include "render/sources/http_fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <thread>

#include "render/sources/progress_line.h"
#include "render/sources/tile_cache.h"

namespace velkor::render {

namespace {

using Clock = std::chrono::steady_clock;

// A tile that waits for its first attempt or for a retry; index is its place in both urls and
// files.
struct Pending {
  std::size_t index;
  int attempt;  // 0 for the first
  Clock::time_point notBefore;
};

// What one running transfer writes to. libcurl holds raw pointers to it, so it lives on the heap
// and stays put when active_ grows.
struct Transfer {
  std::size_t index = 0;
  int attempt = 0;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
  Bytes body;
  char errorText[CURL_ERROR_SIZE] = {};
};

// libcurl's write callback, called for each piece of a body; a result other than n ends the
// transfer with an error. A body of exactly maxBytes still passes.
size_t WriteBody(char* data, size_t one, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = one * count;
  if (transfer->body.size() + n > transfer->maxBytes) {
    // libcurl reports the abort as a general write error; the flag lets Finished name the real
    // cause.
    transfer->tooLarge = true;
    return 0;  // makes libcurl abort the transfer
  }
  transfer->body.insert(transfer->body.end(), data, data + n);
  return n;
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

// A time-out, 429 or a 5xx may pass with time. Other libcurl errors, and statuses such as 404,
// fail the batch at once.
bool Retryable(CURLcode result, long status) {
  if (result == CURLE_OPERATION_TIMEDOUT) return true;
  return result == CURLE_OK && (status == 429 || (status >= 500 && status <= 599));
}

class Batch {
 public:
  Batch(const HttpOptions& options, const std::vector<std::string>& urls, std::vector<Bytes>& files,
        ProgressLine& progress, const TileCache* cache)
      : options_(options), urls_(urls), files_(files), progress_(progress), cache_(cache) {}

  ~Batch() {
    // libcurl wants a handle taken out of the multi handle before it is cleaned up; some are still
    // in it when Run stopped on an error.
    for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_.get(), easy.get());
  }

  bool Run(std::deque<Pending> queue, std::string& error) {
    multi_.reset(curl_multi_init());
    if (!multi_) return Fail("cannot start libcurl", error);
    if (!options_.connectTo.empty()) {
      // Empty source host and port: every host and port of the URLs.
      connectTo_.reset(curl_slist_append(nullptr, ("::" + options_.connectTo).c_str()));
    }
    queue_ = std::move(queue);
    while (!queue_.empty() || !active_.empty()) {
      if (!StartDue(error)) return false;
      int running = 0;
      if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
        return Fail("libcurl failed", error);
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        if (!Finished(message->easy_handle, message->data.result, error)) return false;
      }
      // With nothing left, curl_multi_poll would still sleep its full time before the loop ended.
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

  // How long the loop may sleep: until the next retry is due, at most 100 ms.
  int WaitMs() const {
    // With transfers running, the poll wakes on their sockets, so 100 ms is only the upper limit.
    auto wait = std::chrono::milliseconds(100);
    if (active_.empty() && !queue_.empty()) {
      const auto due = std::min_element(queue_.begin(), queue_.end(), [](auto& a, auto& b) {
                         return a.notBefore < b.notBefore;
                       })->notBefore;
      // Rounded up, so that a retry due in 0.4 ms waits 1 ms and not 0, which would spin. One
      // already due gives a negative time, clamped to 0.
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
      wait = std::clamp(until, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
  }

  bool StartDue(std::string& error) {
    const auto now = Clock::now();
    for (auto it = queue_.begin(); it != queue_.end() && active_.size() < MaxActive();) {
      // An entry still waiting for its time is passed over and does not hold up those behind it.
      if (it->notBefore > now) {
        ++it;
        continue;
      }
      if (!Start(*it, error)) return false;
      it = queue_.erase(it);
    }
    return true;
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
    // The temporary string may die at once, as libcurl copies it.
    curl_easy_setopt(e, CURLOPT_USERAGENT, UserAgent().c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, options_.timeoutMs);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Tile URLs are plain web addresses; nothing else, and no redirect that
    // could take the tool somewhere the plug-in never named.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Refuses a body by its announced length; WriteBody counts the bytes of those that announce
    // none.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxFileBytes));
    if (connectTo_) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo_.get());
    if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) {
      return Fail("cannot start libcurl", error);
    }
    active_.emplace_back(std::move(easy), std::move(transfer));
    return true;
  }

  bool Finished(CURL* easy, CURLcode result, std::string& error) {
    auto it = std::find_if(active_.begin(), active_.end(),
                           [&](auto& entry) { return entry.first.get() == easy; });
    if (it == active_.end()) return true;
    curl_multi_remove_handle(multi_.get(), easy);
    // Status and Retry-After are read here because the erase below frees the handle; transfer is
    // moved out first to outlive it.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter);
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    active_.erase(it);  // cleans up the handle
    const std::string& url = urls_[transfer->index];

    if (result == CURLE_OK && status == 200) {
      // Stored before the move below empties body. A cache that cannot be written fails the whole
      // batch.
      if (cache_ != nullptr && !cache_->Store(url, transfer->body, error)) return false;
      progress_.TileDone(transfer->body.size());
      files_[transfer->index] = std::move(transfer->body);
      return true;
    }
    if (Retryable(result, status) && transfer->attempt < options_.retries) {
      // Doubles per attempt: with a base of 0.5 s the waits are 0.5, 1 and 2 s. A longer
      // Retry-After replaces that, but maxRetryWaitSeconds caps both.
      double wait = options_.retryBaseSeconds * std::pow(2.0, transfer->attempt);
      if (retryAfter > 0) wait = std::max(wait, static_cast<double>(retryAfter));
      wait = std::min(wait, options_.maxRetryWaitSeconds);
      queue_.push_back(Pending{transfer->index, transfer->attempt + 1,
                               Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(wait))});
      return true;
    }

    std::string cause;
    if (transfer->tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      cause = "the file is larger than " + std::to_string(options_.maxFileBytes) + " bytes";
    } else if (result != CURLE_OK) {
      cause = transfer->errorText[0] != '\0' ? transfer->errorText : curl_easy_strerror(result);
    } else {
      cause = "HTTP " + std::to_string(status);
    }
    // attempt counts from 0, so a failure at attempt 2 reads "after 3 attempts".
    if (transfer->attempt > 0)
      cause += " (after " + std::to_string(transfer->attempt + 1) + " attempts)";
    return Fail("download failed: " + url + ": " + cause, error);
  }

  const HttpOptions& options_;
  const std::vector<std::string>& urls_;
  std::vector<Bytes>& files_;
  ProgressLine& progress_;
  const TileCache* cache_;
  // Members are destroyed in reverse order, so active_ cleans up its handles while multi_ and the
  // connect-to list still exist.
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<curl_slist, ListDeleter> connectTo_;
  std::deque<Pending> queue_;
  std::vector<std::pair<std::unique_ptr<CURL, EasyDeleter>, std::unique_ptr<Transfer>>> active_;
};

}  // namespace

std::string UserAgent() { return std::string("velkor-render/") + VELKOR_RENDER_VERSION; }

HttpTileSource::HttpTileSource(HttpOptions options) : options_(std::move(options)) {}

bool HttpTileSource::FetchAll(const std::vector<std::string>& urls, std::vector<Bytes>& files,
                              std::string& error, ProgressLine& progress) {
  files.assign(urls.size(), Bytes{});
  std::optional<TileCache> cache;
  if (options_.cacheDir) cache.emplace(*options_.cacheDir);

  std::deque<Pending> queue;
  const auto now = Clock::now();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // A miss leaves files[i] empty for the download to fill.
    if (cache && cache->Load(urls[i], files[i])) {
      progress.TileDone(files[i].size());
      continue;
    }
    if (options_.offline) {
      error = "not in the cache (--offline): " + urls[i];
      return false;
    }
    queue.push_back(Pending{i, 0, now});
  }
  // With every tile from the cache, no multi handle is created.
  if (queue.empty()) return true;
  Batch batch(options_, urls, files, progress, cache ? &*cache : nullptr);
  return batch.Run(std::move(queue), error);
}

}  // namespace velkor::render
