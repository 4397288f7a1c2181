/*
 * Holds the temporary paths of files being written in a fixed table, so that a signal handler can
 * unlink them without a lock or an allocation. An UnfinishedFile claims a slot when it is built
 * and gives it back once its file is renamed or removed. SIGINT and SIGTERM go through OnSignal to
 * EndRun, except between BeginPuttingInPlace and EndPuttingInPlace, where the signal is noted and
 * acted on at the end.
 */
#include "render/outputs/unfinished_files.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace velkor::render {

namespace {

// An output, its stage and their sidecars: a few files at once.
constexpr int kSlots = 16;
constexpr std::size_t kPathBytes = 4096;

// A slot is taken by one UnfinishedFile; its path is written before `live`
// is set and read by the handler only while `live` is: the handler runs on
// any thread, and lock-free atomics are all it may touch besides unlink.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> live{false};
  char path[kPathBytes];
};
Slot slots[kSlots];

std::atomic<bool> puttingInPlace{false};
std::atomic<bool> placed{false};
std::atomic<int> pendingSignal{0};

// Written once, before the handlers are installed.
char notWritten[kPathBytes + 256];
std::size_t notWrittenBytes = 0;
char writtenInFull[kPathBytes + 256];
std::size_t writtenInFullBytes = 0;

void Say(const char* text, std::size_t bytes) {
  // write may take just part of the text; an error ends the attempt, as there is nowhere left to
  // report it.
  while (bytes > 0) {
    const ssize_t n = write(STDERR_FILENO, text, bytes);
    if (n <= 0) return;
    text += n;
    bytes -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void EndRun(int signal) {
  if (placed.load()) {
    Say(writtenInFull, writtenInFullBytes);
  } else {
    for (Slot& slot : slots) {
      if (slot.live.load()) unlink(slot.path);
    }
    Say(notWritten, notWrittenBytes);
  }
  // _exit runs no destructors or atexit handlers, which a signal handler must not do. SIGINT (2)
  // gives 130, SIGTERM (15) gives 143.
  _exit(128 + signal);
}

void OnSignal(int signal) {
  if (puttingInPlace.load()) {
    pendingSignal.store(signal);
    return;
  }
  EndRun(signal);
}

}  // namespace

namespace {

std::string Suffix() { return "." + std::to_string(getpid()) + ".part"; }

}  // namespace

std::string UnfinishedName(const std::string& path) { return path + Suffix(); }

std::string InFinishedNames(std::string text) {
  const std::string suffix = Suffix();
  for (std::size_t at = 0; (at = text.find(suffix, at)) != std::string::npos;) {
    // The position stays put: after the erase, the rest of the text begins there.
    text.erase(at, suffix.size());
  }
  return text;
}

UnfinishedFile::UnfinishedFile(std::string path) : path_(std::move(path)) {
  if (path_.size() >= kPathBytes) return;  // the handler cannot know it; rare enough
  for (int i = 0; i < kSlots; ++i) {
    // Reset on each turn, because a failed exchange stores true in it. With all 16 slots taken,
    // slot_ stays -1 and the file is written as usual but unknown to the handler.
    bool free = false;
    if (!slots[i].taken.compare_exchange_strong(free, true)) continue;
    std::memcpy(slots[i].path, path_.c_str(), path_.size() + 1);
    slots[i].live.store(true);
    slot_ = i;
    return;
  }
}

UnfinishedFile::~UnfinishedFile() { Remove(); }

void UnfinishedFile::Forget() {
  if (slot_ >= 0) {
    // live goes first: once taken is cleared another thread may claim the slot, and a later store
    // would switch off the live flag of its file.
    slots[slot_].live.store(false);
    slots[slot_].taken.store(false);
  }
  slot_ = -1;
  path_.clear();
}

void UnfinishedFile::Remove() {
  if (path_.empty()) return;
  std::remove(path_.c_str());
  Forget();
}

bool UnfinishedFile::PutInPlace(const std::string& to, std::string& error) {
  if (std::rename(path_.c_str(), to.c_str()) != 0) {
    error = "cannot put " + to + " in place: " + std::strerror(errno);
    return false;
  }
  Forget();
  return true;
}

void BeginPuttingInPlace() { puttingInPlace.store(true); }

void EndPuttingInPlace() {
  // Must come before puttingInPlace is cleared: in the other order, a signal between the two would
  // report a finished output as not written.
  placed.store(true);
  puttingInPlace.store(false);
  const int signal = pendingSignal.exchange(0);
  if (signal != 0) EndRun(signal);
}

void RemoveUnfinishedFilesOnSignal(const std::string& tool, const std::string& output) {
  static std::once_flag once;
  std::call_once(once, [&] {
    notWrittenBytes = static_cast<std::size_t>(
        std::snprintf(notWritten, sizeof notWritten,
                      "%s: interrupted: %s was not written (what was there is as it was)\n",
                      tool.c_str(), output.c_str()));
    // snprintf returns the length the whole text would have had, which may exceed the buffer.
    notWrittenBytes = std::min(notWrittenBytes, sizeof notWritten - 1);
    writtenInFullBytes = static_cast<std::size_t>(std::snprintf(
        writtenInFull, sizeof writtenInFull, "%s: interrupted after %s was written in full\n",
        tool.c_str(), output.c_str()));
    writtenInFullBytes = std::min(writtenInFullBytes, sizeof writtenInFull - 1);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

}  // namespace velkor::render
