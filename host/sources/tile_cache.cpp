#include "host/sources/tile_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velkor::host {

namespace {

constexpr char kMagic[] = "velkor-render tile 1\n";

// 64-bit FNV-1a: spreads URLs that differ in one digit; the URL stored in
// the file settles any collision.
std::uint64_t HashUrl(const std::string& url) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : url) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string Header(const std::string& url) { return kMagic + url + "\n"; }

}  // namespace

TileCache::TileCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::filesystem::path TileCache::PathFor(const std::string& url) const {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.tile", static_cast<unsigned long long>(HashUrl(url)));
  return directory_ / name;
}

bool TileCache::Load(const std::string& url, Bytes& body) const {
  std::ifstream in(PathFor(url), std::ios::binary);
  if (!in) return false;
  const Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  const std::string header = Header(url);
  if (content.size() < header.size() ||
      !std::equal(header.begin(), header.end(), content.begin())) {
    return false;
  }
  body.assign(content.begin() + static_cast<std::ptrdiff_t>(header.size()), content.end());
  return true;
}

bool TileCache::Store(const std::string& url, const Bytes& body, std::string& error) const {
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec) {
    error = "cannot create the cache folder " + directory_.string() + ": " + ec.message();
    return false;
  }
  const std::filesystem::path target = PathFor(url);
  // A name no other writer has: this process's id and a count, created
  // exclusively (a file left by a crash under the same id is passed over),
  // which no reader takes for an entry. Permissions as the umask says, so
  // that other users' processes may share the folder.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temporary =
        target.string() + ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = "cannot write in the cache folder " + directory_.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string content = Header(url);
  content.append(body.begin(), body.end());
  int failure = 0;  // errno of the first failure
  for (std::size_t done = 0; failure == 0 && done < content.size();) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      failure = n == 0 ? EIO : errno;
    }
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    std::filesystem::remove(temporary, ec);
    error = "cannot write the cache file " + temporary + ": " + std::strerror(failure);
    return false;
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    error = "cannot write the cache file " + target.string() + ": " + ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

void TileCache::Remove(const std::string& url) const {
  std::error_code ec;
  std::filesystem::remove(PathFor(url), ec);
}

}  // namespace velkor::host
