// Many host threads on the shipped library at once. Every answer is compared
// with the answer the same request got when it was made alone, so a race
// shows as a wrong URL list, a wrong image or a wrong code, and a lock held
// across a callback shows as a hang the watchdog turns into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "loaded_plugin.h"
#include "synthetic_tiles.h"

namespace velkor::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 16;
constexpr auto kRunTime = std::chrono::seconds(3);
// Far beyond the run time even under ThreadSanitizer: only a deadlock gets here.
constexpr auto kWatchdog = std::chrono::seconds(120);

// How the host answers a batch.
enum class Reply {
  Tiles,            // every tile decoded, no placeholder
  OnePlaceholder,   // the first raw file is a provider placeholder
  AllPlaceholders,  // every raw file is one: VELKOR_NO_DATA
  HostFailure,      // the host's own status 7
  DecodedOnly,      // N records instead of 2N
  DarkTiles,        // every tile the provider's "no imagery" colour
};

enum Kind { kSat, kMap, kHybrid, kUnregistered };

struct Case {
  const char* what;
  Kind kind;
  std::int32_t zoom;
  double west, south, east, north;
  std::uint32_t width, height;
  Reply reply;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const Case kCases[] = {
    {"sat city block", kSat, 15, 14.40, 50.05, 14.43, 50.07, 40, 30, Reply::Tiles},
    {"sat coarse", kSat, 9, 14.0, 49.8, 14.8, 50.3, 32, 24, Reply::OnePlaceholder},
    {"sat blank", kSat, 14, 14.40, 50.05, 14.45, 50.08, 24, 24, Reply::DarkTiles},
    {"sat placeholders", kSat, 16, 14.41, 50.06, 14.42, 50.065, 16, 16, Reply::AllPlaceholders},
    {"sat single column", kSat, 13, 14.40, 50.05, 14.40, 50.09, 1, 20, Reply::Tiles},
    {"map town", kMap, 14, 16.60, 49.18, 16.66, 49.21, 36, 28, Reply::Tiles},
    {"map dark is not blank", kMap, 14, 16.60, 49.18, 16.66, 49.21, 20, 20, Reply::DarkTiles},
    {"map host failure", kMap, 12, 16.5, 49.1, 16.8, 49.3, 20, 10, Reply::HostFailure},
    {"map empty image", kMap, 15, 16.60, 49.18, 16.62, 49.19, 0, 10, Reply::Tiles},
    {"hybrid", kHybrid, 17, 18.25, 49.82, 18.26, 49.825, 30, 30, Reply::OnePlaceholder},
    {"hybrid decoded only", kHybrid, 11, 18.0, 49.7, 18.5, 49.9, 24, 12, Reply::DecodedOnly},
    {"hybrid single pixel", kHybrid, 19, 18.25, 49.82, 18.25, 49.82, 1, 1, Reply::Tiles},
    {"zoom beyond the grid", kSat, 25, 14.40, 50.05, 14.43, 50.07, 10, 10, Reply::Tiles},
    {"non-finite bounds", kMap, 15, kNaN, 50.05, 14.43, 50.07, 10, 10, Reply::Tiles},
    {"outside the coverage", kHybrid, 15, -120.0, 35.0, -119.9, 35.1, 10, 10, Reply::Tiles},
    {"unregistered id", kUnregistered, 15, 14.40, 50.05, 14.43, 50.07, 10, 10, Reply::Tiles},
};
constexpr int kCaseCount = static_cast<int>(sizeof kCases / sizeof kCases[0]);

const char16_t* const kKindNames[] = {u"sat", u"map", u"hybrid"};
// Ids shared by several threads, per kind; 0, negative and extreme ids too.
const std::vector<std::int32_t> kSharedIds[] = {
    {1, 5, -7}, {2, 0}, {3, std::numeric_limits<std::int32_t>::max()}};
constexpr std::int32_t kUnregisteredId = 99;
// The registration thread hands out ids from here on, kind (id - base) % 3.
constexpr std::int32_t kFirstNewId = 1000;

// The tag a request carries in the host's words: which case it is and
// whether the host completes it inside DownloadCallback.
struct Tag {
  std::int32_t caseIndex;
  std::int32_t inline_;
};

Tag ReadTag(const DataRequestRecord& request) {
  Tag tag{};
  std::memcpy(&tag, request.hostWords, sizeof tag);
  return tag;
}

DataRequestRecord MakeHead(const Case& c, std::int32_t layerId, bool completeInline,
                           std::int32_t caseIndex) {
  DataRequestRecord head{};
  head.zoom = c.zoom;
  head.layerId = layerId;
  head.width = c.width;
  head.height = c.height;
  head.west = c.west;
  head.south = c.south;
  head.east = c.east;
  head.north = c.north;
  const Tag tag{caseIndex, completeInline ? 1 : 0};
  std::memcpy(head.hostWords, &tag, sizeof tag);
  return head;
}

// Completes a batch the way the case says, on the calling thread.
void Answer(const FakeHost::Batch& batch) {
  const Case& c = kCases[ReadTag(batch.request).caseIndex];
  const std::size_t n = batch.urls.size();
  std::vector<std::vector<std::uint8_t>> decoded, raw;
  for (std::size_t i = 0; i < n; ++i) {
    decoded.push_back(c.reply == Reply::DarkTiles ? SolidTile(0x32, 0, 0)
                                                  : PositionTile(static_cast<std::uint8_t>(i)));
    const bool placeholder =
        c.reply == Reply::AllPlaceholders || (c.reply == Reply::OnePlaceholder && i == 0);
    if (c.reply != Reply::DecodedOnly) raw.push_back(RawFile(placeholder ? 11461 : 3000));
  }
  Completion completion(batch.request, std::move(decoded), std::move(raw));
  batch.completion(c.reply == Reply::HostFailure ? 7 : VELKOR_OK, completion.request());
}

// What one request gave when it was made alone.
struct Expected {
  std::int32_t code = 0;
  std::vector<std::u16string> urls;
  std::int32_t result = 0;
  ImageBuffer image{};
  std::vector<std::uint8_t> pixels;
};

class PluginStress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plugin.error(), "");
    host.Install(plugin.DataSetDownloadCallback, plugin.DataSetEventCallback);
    for (int kind = kSat; kind <= kHybrid; ++kind) {
      for (std::int32_t id : kSharedIds[kind])
        ASSERT_TRUE(plugin.DataInitLayer(kKindNames[kind], id));
    }
  }

  std::int32_t IdFor(Kind kind, std::int32_t pick) const {
    if (kind == kUnregistered) return kUnregisteredId;
    const std::vector<std::int32_t>& shared = kSharedIds[kind];
    // Every fourth request goes to an id the registration thread added.
    const std::int32_t registered = newIdsRegistered.load(std::memory_order_acquire);
    const std::int32_t ofKind = (registered - kind + 2) / 3;
    if (pick % 4 == 0 && ofKind > 0) return kFirstNewId + 3 * (pick / 4 % ofKind) + kind;
    return shared[static_cast<std::size_t>(pick) % shared.size()];
  }

  // One request made alone: the reference for every later run of it.
  Expected RunAlone(int caseIndex) {
    const Case& c = kCases[caseIndex];
    host.Clear();
    Expected e;
    const DataRequestRecord head =
        MakeHead(c, IdFor(c.kind, 1), /*completeInline=*/false, caseIndex);
    e.code = plugin.DataRequest(&head);
    const auto batches = host.Batches();
    if (batches.size() == 1) {
      e.urls = batches[0].urls;
      Answer(batches[0]);
      const auto events = host.Events();
      if (events.size() == 1) {
        e.result = events[0].result;
        e.image = events[0].image;
        e.pixels = events[0].pixels;
      }
    }
    host.Clear();
    return e;
  }

  void Fail(const std::string& what) {
    failures.fetch_add(1);
    const std::lock_guard<std::mutex> guard(failureMutex);
    if (firstFailure.empty()) firstFailure = what;
  }

  LoadedPlugin plugin;
  FakeHost host;
  std::array<Expected, kCaseCount> expected;
  std::atomic<std::int32_t> newIdsRegistered{0};
  std::atomic<int> failures{0};
  std::mutex failureMutex;
  std::string firstFailure;
};

TEST_F(PluginStress, ConcurrentRequestsMatchTheRequestMadeAlone) {
  for (int i = 0; i < kCaseCount; ++i) expected[i] = RunAlone(i);

  // The reference itself: each case reaches the outcome it was written for.
  for (int i = 0; i < kCaseCount; ++i) {
    const Case& c = kCases[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(c.what);
    if (c.kind == kUnregistered) {
      EXPECT_EQ(e.code, VELKOR_FAILED);
    } else if (c.zoom > 19 || c.west != c.west || c.west < -100) {
      EXPECT_EQ(e.code, VELKOR_NO_DATA);
    } else {
      ASSERT_EQ(e.code, VELKOR_URLS_READY);
      EXPECT_GE(e.urls.size(), 1u);
      EXPECT_LE(e.urls.size(), 64u);
      if (c.reply == Reply::HostFailure) {
        EXPECT_EQ(e.result, 7);
      } else if (c.reply == Reply::AllPlaceholders ||
                 (c.reply == Reply::DarkTiles && c.kind == kSat)) {
        EXPECT_EQ(e.result, VELKOR_NO_DATA);
      } else {
        EXPECT_EQ(e.result, VELKOR_OK);
      }
      if (e.result == VELKOR_OK) {
        EXPECT_EQ(e.pixels.size(), std::size_t{c.width} * c.height * 3);
      }
    }
  }
  ASSERT_FALSE(HasFailure());

  std::array<std::mutex, kWorkers> inboxMutex;
  std::array<std::deque<FakeHost::Batch>, kWorkers> inbox;
  std::atomic<long> batchesAccepted{0}, eventsChecked{0}, requestsMade{0};
  thread_local int workerIndex = -1;

  host.keepRecords = false;
  host.onBatch = [&](const FakeHost::Batch& batch) {
    const Tag tag = ReadTag(batch.request);
    if (tag.caseIndex < 0 || tag.caseIndex >= kCaseCount) {
      Fail("batch without a tag");
      return;
    }
    if (batch.urls != expected[tag.caseIndex].urls) {
      Fail(std::string("URL list differs: ") + kCases[tag.caseIndex].what);
    }
    if (batch.request.extensionWord1 != 1 || batch.request.extensionWord2 != 2) {
      Fail("extension words");
    }
    batchesAccepted.fetch_add(1);
    if (tag.inline_ != 0) {
      Answer(batch);
      return;
    }
    // Completed by the next worker, never by the thread that asked.
    const int to = (workerIndex + 1) % kWorkers;
    const std::lock_guard<std::mutex> guard(inboxMutex[to]);
    inbox[to].push_back(batch);
  };
  host.onEvent = [&](const FakeHost::Event& event) {
    const Tag tag = ReadTag(*event.request);
    const Expected& e = expected[tag.caseIndex];
    const char* what = kCases[tag.caseIndex].what;
    if (event.result != e.result) Fail(std::string("result differs: ") + what);
    if (event.pixels != e.pixels) Fail(std::string("image differs: ") + what);
    if (event.image.size != e.image.size || event.image.width != e.image.width ||
        event.image.height != e.image.height ||
        event.image.bytesPerPixel != e.image.bytesPerPixel || event.image.spare != 0) {
      Fail(std::string("image record differs: ") + what);
    }
    eventsChecked.fetch_add(1);
  };

  const Clock::time_point deadline = Clock::now() + kRunTime;
  std::atomic<int> running{kWorkers + 1};
  std::mutex doneMutex;
  std::condition_variable done;
  auto finish = [&] {
    const std::lock_guard<std::mutex> guard(doneMutex);
    if (running.fetch_sub(1) == 1) done.notify_all();
  };

  auto drain = [&](int me) {
    for (;;) {
      FakeHost::Batch batch;
      {
        const std::lock_guard<std::mutex> guard(inboxMutex[me]);
        if (inbox[me].empty()) return;
        batch = std::move(inbox[me].front());
        inbox[me].pop_front();
      }
      Answer(batch);
    }
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      workerIndex = w;
      std::mt19937 random(static_cast<unsigned>(w) * 7919u + 1u);
      while (Clock::now() < deadline) {
        drain(w);
        const int caseIndex = static_cast<int>(random() % kCaseCount);
        const Case& c = kCases[caseIndex];
        const bool completeInline = random() % 3 == 0;
        const DataRequestRecord head =
            MakeHead(c, IdFor(c.kind, static_cast<std::int32_t>(random() % 1024)), completeInline,
                     caseIndex);
        const DataRequestRecord before = head;
        const std::int32_t code = plugin.DataRequest(&head);
        requestsMade.fetch_add(1);
        if (code != expected[caseIndex].code) Fail(std::string("code differs: ") + c.what);
        if (std::memcmp(&before, &head, sizeof head) != 0) Fail("the host's record was written");
      }
      finish();
    });
  }

  // Registration alongside: new ids, existing ids again, names no layer serves.
  threads.emplace_back([&] {
    const char16_t* const anyCase[] = {u"SAT", u"Map", u"hyBRID"};
    const char16_t* const rejected[] = {u"road", u"", u"sat ", u"satellite", u"h\u00fdbrid"};
    std::int32_t next = 0;
    while (Clock::now() < deadline) {
      const int kind = next % 3;
      if (!plugin.DataInitLayer(anyCase[kind], kFirstNewId + next)) Fail("new id refused");
      newIdsRegistered.store(++next, std::memory_order_release);
      const std::vector<std::int32_t>& shared = kSharedIds[next % 3];
      const std::int32_t existing = shared[static_cast<std::size_t>(next) % shared.size()];
      if (!plugin.DataInitLayer(kKindNames[next % 3], existing)) Fail("existing id refused");
      if (plugin.DataInitLayer(rejected[next % 5], existing)) Fail("rejected name accepted");
      if (plugin.DataInitLayer(rejected[next % 5], kUnregisteredId)) Fail("rejected name accepted");
      std::this_thread::yield();
    }
    finish();
  });

  {
    std::unique_lock<std::mutex> lock(doneMutex);
    if (!done.wait_for(lock, kWatchdog, [&] { return running.load() == 0; })) {
      std::fprintf(stderr, "PluginStress: threads still running after %lld s: deadlock\n",
                   static_cast<long long>(kWatchdog.count()));
      std::_Exit(1);
    }
  }
  for (std::thread& t : threads) t.join();
  // Batches still queued when the clock ran out are answered now.
  for (int w = 0; w < kWorkers; ++w) drain(w);

  EXPECT_EQ(failures.load(), 0) << firstFailure;
  EXPECT_EQ(eventsChecked.load(), batchesAccepted.load()) << "a batch went unanswered";
  EXPECT_GT(requestsMade.load(), 10 * kWorkers);
  EXPECT_GT(newIdsRegistered.load(), 10);
  std::printf("%ld requests, %ld batches, %ld events, %d new ids\n", requestsMade.load(),
              batchesAccepted.load(), eventsChecked.load(), newIdsRegistered.load());
}

// Hosts ask for the descriptor from whichever thread loads them: two threads
// at once must both get the one record, and neither may write it under the
// other's reads (ThreadSanitizer reports a write that the compiler did not do
// at load time).
TEST(DescriptorStress, TwoThreadsAskForItAtOnce) {
  LoadedPlugin plugin;
  ASSERT_TRUE(plugin.QuelPluginInfo != nullptr);
  constexpr int kCalls = 2000;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  const PluginInfo* seen[2] = {nullptr, nullptr};
  auto ask = [&](int index) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kCalls; ++i) {
      const PluginInfo* info = plugin.QuelPluginInfo();
      const bool right = info != nullptr && info->infoValue == 2 && info->reserved1 == 0 &&
                         info->reserved2 == 0 && info->pluginType != nullptr &&
                         std::u16string_view(info->pluginType) == u"DataPlugin" &&
                         info->copyright != nullptr && (i == 0 || info == seen[index]);
      if (!right) wrong.fetch_add(1);
      seen[index] = info;
    }
  };
  std::thread first(ask, 0), second(ask, 1);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
}

// The ten values of the descriptor, read as a host reads them, or, where
// another thread's call may be putting a value back, with atomic loads.
struct DescriptorValues {
  const char16_t* texts[7];
  std::int32_t numbers[3];

  static DescriptorValues Of(const PluginInfo& info, bool atomically) {
    const char16_t* const* texts[7] = {&info.pluginType, &info.shortName,  &info.longName,
                                       &info.company,    &info.webAddress, &info.email,
                                       &info.copyright};
    const std::int32_t* numbers[3] = {&info.infoValue, &info.reserved1, &info.reserved2};
    DescriptorValues v{};
    for (int i = 0; i < 7; ++i) {
      v.texts[i] = atomically ? __atomic_load_n(texts[i], __ATOMIC_RELAXED) : *texts[i];
    }
    for (int i = 0; i < 3; ++i) {
      v.numbers[i] = atomically ? __atomic_load_n(numbers[i], __ATOMIC_RELAXED) : *numbers[i];
    }
    return v;
  }
  bool operator==(const DescriptorValues& o) const {
    return std::equal(std::begin(texts), std::end(texts), std::begin(o.texts)) &&
           std::equal(std::begin(numbers), std::end(numbers), std::begin(o.numbers));
  }
};

// Eight host threads asking at once, in rounds: on the intact record they
// read it as any host does, so a call that writes a value back although it
// is already there races with their reads; after a host wrote every field,
// all eight find it changed at once and put the values back side by side.
TEST(DescriptorStress, EightThreadsAskAtOnceBeforeAndAfterAHostWroteIt) {
  LoadedPlugin plugin;
  ASSERT_TRUE(plugin.QuelPluginInfo != nullptr);
  const PluginInfo* const record = plugin.QuelPluginInfo();
  ASSERT_NE(record, nullptr);
  const DescriptorValues expected = DescriptorValues::Of(*record, false);
  ASSERT_EQ(std::u16string_view(expected.texts[0]), u"DataPlugin");
  PluginInfo* const written = const_cast<PluginInfo*>(record);

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  constexpr int kCalls = 200;
  std::atomic<int> wrong{0};
  for (int round = 0; round < kRounds; ++round) {
    const bool hostWrote = round % 2 == 1;
    if (hostWrote) {
      *written = PluginInfo{u"", u"", u"", u"", u"", u"", nullptr, -2, -1, 1};
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kCalls; ++i) {
          const PluginInfo* info = plugin.QuelPluginInfo();
          if (info != record || !(DescriptorValues::Of(*info, hostWrote) == expected)) {
            wrong.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(wrong.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace velkor::testing
