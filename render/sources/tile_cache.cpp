/*
 * Keeps each tile in a file of its own: a fixed first line, the URL, then the body as received.
 * Load accepts a file only if it begins with exactly the header that Store writes for that URL, so
 * Header defines the format for both. A miss is no error, while a failed write is.
 */
#include "render/sources/tile_cache.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velkor::render {

namespace {

constexpr char kMagic[] = "velkor-render tile 1\n";

// 64-bit FNV-1a: spreads URLs that differ in one digit; the URL stored in
// the file settles any collision.
std::uint64_t HashUrl(const std::string& url) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // unsigned char keeps bytes above 127 from being sign-extended, which would change the hash and
  // so the file name.
  for (unsigned char c : url) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The closing newline matters: without it a request for .../1 would accept the file of .../12 and
// return a body that starts with 2.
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
  // Process id and counter together keep two writers, in one process or two, from sharing a
  // temporary file.
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec) {
    error = "cannot create the cache folder " + directory_.string() + ": " + ec.message();
    return false;
  }
  const std::filesystem::path target = PathFor(url);
  std::filesystem::path temporary = target;
  temporary += ".part" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const std::string header = Header(url);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(body.data()),
              static_cast<std::streamsize>(body.size()));
    // Closing flushes, so a full disk shows in the check below; the destructor would drop that
    // error.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      error = "cannot write the cache file " + temporary.string();
      return false;
    }
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    // Composed before remove, which overwrites ec.
    error = "cannot write the cache file " + target.string() + ": " + ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace velkor::render
