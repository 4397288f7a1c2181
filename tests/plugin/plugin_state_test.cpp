// The dispatcher between a host and its layers, driven through PluginState
// with fake layers: result codes, the extended copy of the request, who owns
// what, and completions.
#include "plugin/plugin_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "fake_layer.h"
#include "free_watch.h"
#include "request_head.h"
#include "plugin/boundary_guard.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velkor::testing {
namespace {

// Drives PluginState from both ends. A request goes in through Rig::Request, the scripted layer
// supplies URLs, and the dispatcher hands them to FakeHost as a batch. Completions go in through
// PluginState::Complete, where the layer builds an image and the host gets an event. Apart from
// the GuardBoundary test, the tests build a Rig, set fields of LayerScript or FakeHost, make the
// call, and then compare the result with what the two fakes recorded. Where ownership matters, a
// FreeWatch spans the call and is disarmed before its records are read.
constexpr std::size_t kHeadBytes = offsetof(DataRequestRecord, urlArray);
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// A head as a host fills it. The extension holds junk: nothing may read it.
DataRequestRecord Head(std::int32_t layerId) {
  DataRequestRecord request;
  // Leaves the extension with a non-null pointer and non-zero counts, so the later checks for
  // nullptr, 0, 1 and 2 in the dispatcher's copy cannot pass by luck.
  std::memset(&request, 0xEE, sizeof request);
  request.zoom = 12;
  const std::uint8_t words[16] = {0x00, 0xFF, 0x01, 0x80, 0x7F, 0xA5, 0x5A, 0x10,
                                  0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0xFE, 0x02};
  std::memcpy(request.hostWords, words, sizeof words);
  request.layerId = layerId;
  request.width = 300;
  request.height = 200;
  request.south = 49.5;
  request.west = 14.25;
  request.north = 50.125;
  request.east = 15.75;
  return request;
}

// A plug-in state with fake layers and a recording host. OnDownloadComplete
// has no user value, so the completion handed to the host finds the state
// through a pointer: one rig at a time.
struct Rig {
  Rig() { active = this; }
  // Clears the pointer without looking whose it is. If two rigs overlapped, the end of one would
  // cut off the completions of the other, so loops declare the rig inside the body and one is
  // destroyed before the next is built.
  ~Rig() { active = nullptr; }

  // A separate step rather than part of the constructor, because some tests need a state with no
  // callbacks at all. &host travels with both callbacks as their user value.
  void InstallHost() {
    state.SetDownloadCallback(&FakeHost::OnDownload, &host);
    state.SetEventCallback(&FakeHost::OnEvent, &host);
  }
  std::int32_t Request(const DataRequestRecord* request) {
    return state.Request(request, &Completion);
  }
  // Can be entered while Request is still on the stack, or from another thread, as the re-entry
  // test does. It goes through a plain pointer, so the rig has to be alive when it arrives.
  static void VELKOR_CDECL Completion(std::int32_t status, DataRequestRecord* request) {
    active->state.Complete(status, request);
  }

  // Declared before state, whose initialiser uses it: members are built in this order and
  // destroyed in reverse. Tests change the script after InitLayer and read its counters
  // afterwards, so the layers work on this very object and not on a copy.
  LayerScript script;
  PluginState state{MakerFor(script)};
  FakeHost host;
  static Rig* active;
};
Rig* Rig::active = nullptr;

// Runs call on another thread and gives up on the whole test binary when it
// does not return: a call that deadlocked cannot be cancelled.
template <typename Call>
auto WithinSeconds(int seconds, Call call) {
  // launch::async forces a real thread. A deferred call would not start until get(), and wait_for
  // would then report deferred instead of ready.
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << "no return after " << seconds << " s: a lock is held across a host callback";
    // _Exit flushes no streams, so without this the failure message could be lost. A plain return
    // is no way out either: the future from std::async waits in its destructor for the stuck call.
    std::fflush(stdout);
    std::_Exit(1);
  }
  // An exception thrown by the call comes out here, in the thread of the test.
  return result.get();
}

TEST(DataRequestCodes, ChecksComeInTheirOrder) {
  struct Case {
    const char* what;
    bool nullRequest;
    bool downloadCallback;
    bool registered;
    std::int32_t expected;
  };
  // Rows that fail two checks at once show which one comes first. Null with no callback gives
  // VELKOR_NO_DATA, so the request is checked before the callback; no callback with an unknown id
  // gives VELKOR_NOT_SENT, so the callback is checked before the layer is looked up.
  const Case cases[] = {
      {"null request before any callback", true, false, false, VELKOR_NO_DATA},
      {"null request beats everything", true, true, true, VELKOR_NO_DATA},
      {"no download callback", false, false, true, VELKOR_NOT_SENT},
      {"no download callback beats an unknown id", false, false, false, VELKOR_NOT_SENT},
      {"unknown id", false, true, false, VELKOR_FAILED},
      {"registered and accepted", false, true, true, VELKOR_URLS_READY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (c.downloadCallback) rig.InstallHost();
    if (c.registered) {
      ASSERT_TRUE(rig.state.InitLayer(u"sat", 4));
    }
    const DataRequestRecord request = Head(4);
    EXPECT_EQ(rig.Request(c.nullRequest ? nullptr : &request), c.expected);
    // A request turned down by one of these checks must leave both the layer and the host
    // untouched, so both counts are 0 except in the accepted row.
    const bool served = c.expected == VELKOR_URLS_READY;
    EXPECT_EQ(rig.script.getUrlsCalls, served ? 1 : 0);
    EXPECT_EQ(rig.host.Batches().size(), served ? 1u : 0u);
  }
}

TEST(DataRequestCodes, LayerCodeOtherThanOneGoesBackWithoutCallingTheHost) {
  // VELKOR_URLS_READY is left out, as it is the one code that leads on to the host. The bare 2 and
  // kIntMin show that a layer's code is passed through as a number and not mapped to a known one.
  const std::int32_t codes[] = {VELKOR_NO_DATA, VELKOR_FAILED, VELKOR_NOT_SENT, VELKOR_OK, 2,
                                kIntMin};
  for (const std::int32_t code : codes) {
    SCOPED_TRACE(code);
    Rig rig;
    rig.InstallHost();
    ASSERT_TRUE(rig.state.InitLayer(u"sat", 1));
    rig.script.urlsResult = code;  // with a URL in the list all the same
    const DataRequestRecord request = Head(1);
    EXPECT_EQ(rig.Request(&request), code);
    EXPECT_TRUE(rig.host.Batches().empty());
  }
}

TEST(DataRequestCodes, HostAnswerDecidesBetweenOneAndMinusOne) {
  struct Case {
    std::int32_t hostAnswer;
    std::int32_t expected;
  };
  // The host's answer is tested against zero and not compared with 1: 7, -1 and kIntMin count as
  // accepted too. One batch is recorded in each case, so a refusal is not followed by a second
  // attempt.
  for (const Case c :
       {Case{0, VELKOR_NOT_SENT}, Case{1, VELKOR_URLS_READY}, Case{7, VELKOR_URLS_READY},
        Case{-1, VELKOR_URLS_READY}, Case{kIntMin, VELKOR_URLS_READY}}) {
    SCOPED_TRACE(c.hostAnswer);
    Rig rig;
    rig.InstallHost();
    rig.host.acceptBatches = c.hostAnswer;
    ASSERT_TRUE(rig.state.InitLayer(u"sat", 1));
    const DataRequestRecord request = Head(1);
    EXPECT_EQ(rig.Request(&request), c.expected);
    EXPECT_EQ(rig.host.Batches().size(), 1u);
  }
}

TEST(DataRequestCodes, NullDownloadCallbackSwitchesItOff) {
  Rig rig;
  rig.InstallHost();
  ASSERT_TRUE(rig.state.InitLayer(u"sat", 1));
  // The layer is registered and would answer, but the callback is checked before the layer is
  // asked, so getUrlsCalls stays 0. In the next test the layer has already run when the callback
  // goes.
  rig.state.SetDownloadCallback(nullptr, nullptr);
  const DataRequestRecord request = Head(1);
  EXPECT_EQ(rig.Request(&request), VELKOR_NOT_SENT);
  EXPECT_EQ(rig.script.getUrlsCalls, 0);
}

// The host is asked to leave its callbacks alone while requests run; one
// that switches a callback off anyway is not called through a null pointer.
TEST(DataRequestCodes, DownloadCallbackSwitchedOffWhileTheLayerWorksIsNotCalled) {
  Rig rig;
  rig.InstallHost();
  ASSERT_TRUE(rig.state.InitLayer(u"sat", 1));
  // Runs inside the layer's call, after the dispatcher's first check has passed, so the callback
  // has to be looked at again before the batch goes out. The setter would also hang here if the
  // state kept its lock during the layer's work.
  rig.script.duringGetUrls = [&] { rig.state.SetDownloadCallback(nullptr, nullptr); };
  const DataRequestRecord request = Head(1);
  EXPECT_EQ(rig.Request(&request), VELKOR_NOT_SENT);
  EXPECT_EQ(rig.script.getUrlsCalls, 1);
  EXPECT_TRUE(rig.host.Batches().empty());
}

TEST(DataRequestCodes, AnyIdDispatchesToItsOwnLayer) {
  Rig rig;
  rig.InstallHost();
  // Zero, negative numbers and both ends of the range are ordinary ids: none is reserved, and none
  // can serve as an index into a table.
  const std::int32_t ids[] = {0, -1, kIntMin, kIntMax, 5};
  const std::u16string names[] = {u"zero", u"minus one", u"lowest", u"highest", u"five"};
  for (std::size_t i = 0; i < std::size(ids); ++i)
    ASSERT_TRUE(rig.state.InitLayer(names[i], ids[i]));
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    SCOPED_TRACE(ids[i]);
    // One rig serves all five ids here, so the batches of the previous round must go before the
    // count of 1 means anything.
    rig.host.Clear();
    const DataRequestRecord request = Head(ids[i]);
    ASSERT_EQ(rig.Request(&request), VELKOR_URLS_READY);
    ASSERT_EQ(rig.host.Batches().size(), 1u);
    // script.urls is not set, so the layer answers with a URL made from its own name. That tells
    // which of the five layers was asked.
    EXPECT_EQ(rig.host.Batches()[0].urls, std::vector<std::u16string>{KindUrl(names[i])});
  }
}

TEST(DataRequestRecordCopy, LayerAndHostSeeTheHeadWithTheExtensionSet) {
  Rig rig;
  rig.InstallHost();
  ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
  rig.script.urls = {u"http://tile1.example/?a=1", u"http://tile2.example/?a=2"};
  const DataRequestRecord request = Head(3);
  ASSERT_EQ(rig.Request(&request), VELKOR_URLS_READY);

  const DataRequestRecord& seen = rig.script.requestAtGetUrls;
  // Compares the head alone. Beyond it the two records must differ: the host's holds 0xEE bytes,
  // the copy holds the values checked next.
  EXPECT_EQ(std::memcmp(&seen, &request, kHeadBytes), 0);
  EXPECT_EQ(seen.urlArray, nullptr);
  EXPECT_EQ(seen.urlCount, 0);
  EXPECT_EQ(seen.extensionWord1, 1);
  EXPECT_EQ(seen.extensionWord2, 2);
  EXPECT_TRUE(rig.script.urlListEmptyAtGetUrls);

  const auto batches = rig.host.Batches();
  ASSERT_EQ(batches.size(), 1u);
  const FakeHost::Batch& batch = batches[0];
  EXPECT_EQ(std::memcmp(&batch.request, &request, kHeadBytes), 0);  // hostWords included
  // The layer saw a count of 0 in the same field. The dispatcher fills in the array and the count
  // from the layer's list after the layer returns, and leaves the two extension words as they
  // were.
  EXPECT_EQ(batch.request.urlCount, 2);
  EXPECT_EQ(batch.request.extensionWord1, 1);
  EXPECT_EQ(batch.request.extensionWord2, 2);
  EXPECT_EQ(batch.urls, rig.script.urls);
  EXPECT_EQ(batch.completion, &Rig::Completion);
}

TEST(DataRequestRecordCopy, HostRecordOfTheBareHeadIsReadOnlyAndNotWritten) {
#if defined(__unix__)
  // The head ends where a page without access begins: a read or write
  // beyond byte 63 faults.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* const pages =
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  // Protection works on whole pages, which is why two are mapped and the size is asked of the
  // system.
  ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
  // Puts the last byte of the head on the last byte of the first page. With 4096-byte pages and a
  // 64-byte head it starts at offset 4032, and byte 64 of the record would be offset 4096, the
  // first one without access.
  char* const head = static_cast<char*>(pages) + page - kHeadBytes;
  const DataRequestRecord filled = Head(3);
  // Copies kHeadBytes and not sizeof filled, which would itself run into the protected page.
  std::memcpy(head, &filled, kHeadBytes);

  Rig rig;
  rig.InstallHost();
  ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
  // Makes the layer write into the request it is given. Had the dispatcher passed on the host's
  // own record, the comparison below would find the head changed.
  rig.script.scribbleOnRequest = true;
  EXPECT_EQ(rig.Request(reinterpret_cast<const DataRequestRecord*>(head)), VELKOR_URLS_READY);

  EXPECT_EQ(std::memcmp(head, &filled, kHeadBytes), 0);
  // The layer's writes went to the copy, which the host then saw.
  ASSERT_EQ(rig.host.Batches().size(), 1u);
  EXPECT_EQ(rig.host.Batches()[0].request.zoom, 0x5A5A5A5A);
  munmap(pages, 2 * page);
#else
  GTEST_SKIP() << "needs POSIX page protection";
#endif
}

TEST(DataRequestOwnership, UrlsAreValidInTheCallbackAndFreedAfter) {
  Rig rig;
  rig.InstallHost();
  ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
  // Long enough to live on the heap rather than inside the string object.
  rig.script.urls = {u"http://tile1.velkor.example/?x1=0&y1=4000000&z=256&s=0&l=1",
                     u"http://tile2.velkor.example/?x1=256&y1=4000000&z=256&s=0&l=1",
                     u"http://tile3.velkor.example/?x1=512&y1=4000000&z=256&s=0&l=1"};
  const void* array = nullptr;
  std::vector<const void*> texts;
  std::vector<std::u16string> readInside;
  // The texts are copied while the callback runs, because the pointers dangle once Request
  // returns. array and texts are kept purely as addresses to look up in the watch and are not
  // followed later.
  rig.host.onBatch = [&](const FakeHost::Batch& batch) {
    array = batch.request.urlArray;
    for (std::int32_t i = 0; i < batch.request.urlCount; ++i) {
      texts.push_back(batch.request.urlArray[i]);
      readInside.emplace_back(batch.request.urlArray[i]);
    }
  };
  const DataRequestRecord request = Head(3);
  FreeWatch watch;
  ASSERT_EQ(rig.Request(&request), VELKOR_URLS_READY);
  watch.Disarm();
  ASSERT_TRUE(watch.Complete());

  EXPECT_EQ(readInside, rig.script.urls);
  // The pointer array must go back through delete[]. The texts must go back in the scalar form,
  // which is how the standard allocator of a u16string frees its buffer; a copy made with new[]
  // would show up as Array.
  EXPECT_EQ(watch.FreedAs(array), FreeWatch::Form::Array);
  ASSERT_EQ(texts.size(), 3u);
  // Handed over in place: the blocks the host read are the list's own.
  for (const void* text : texts) EXPECT_EQ(watch.FreedAs(text), FreeWatch::Form::Scalar);
}

TEST(DataRequestReentry, HostMayCallBackBeforeDownloadCallbackReturns) {
  enum class Inside { CompleteHere, CompleteOnAnotherThread, RegisterALayer };
  for (const Inside inside :
       {Inside::CompleteHere, Inside::CompleteOnAnotherThread, Inside::RegisterALayer}) {
    SCOPED_TRACE(static_cast<int>(inside));
    Rig rig;
    rig.InstallHost();
    ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
    rig.script.imageBytes = 12;
    // Lives outside the callback because its address is compared with the event's request after
    // the call has ended.
    DataRequestRecord back{};
    std::size_t eventsInside = 0;
    rig.host.onBatch = [&](const FakeHost::Batch& batch) {
      back = batch.request;
      back.images = nullptr;
      back.imageCount = 0;
      switch (inside) {
        case Inside::CompleteHere:
          batch.completion(VELKOR_OK, &back);
          break;
        case Inside::CompleteOnAnotherThread:
          // The join keeps the callback from returning until the other thread's completion is
          // through. A recursive lock held across the callback would let CompleteHere pass, but
          // would block here.
          std::thread([&] { batch.completion(VELKOR_OK, &back); }).join();
          break;
        case Inside::RegisterALayer:
          rig.state.InitLayer(u"map", 4);
          break;
      }
      // Counted before the callback returns, so a completion that was queued until the end of
      // Request would give 0 and fail.
      eventsInside = rig.host.Events().size();
    };
    const DataRequestRecord request = Head(3);
    EXPECT_EQ(WithinSeconds(10, [&] { return rig.Request(&request); }), VELKOR_URLS_READY);
    if (inside == Inside::RegisterALayer) {
      EXPECT_EQ(rig.script.inits, (std::vector<std::u16string>{u"sat", u"map"}));
      continue;
    }
    EXPECT_EQ(eventsInside, 1u);
    const auto events = rig.host.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].result, VELKOR_OK);
    EXPECT_EQ(events[0].request, &back);
    EXPECT_EQ(events[0].pixels.size(), 12u);
  }
}

TEST(Completion, HostStatusIsForwardedWithTheZeroImage) {
  const std::int32_t statuses[] = {3, 7, -1, -2, -3, 1, kIntMin, kIntMax};
  for (const bool registered : {true, false}) {
    for (const std::int32_t status : statuses) {
      SCOPED_TRACE(::testing::Message()
                   << "status " << status << (registered ? "" : ", unknown id"));
      Rig rig;
      rig.InstallHost();
      rig.script.imageBytes = 12;  // would show if the layer were asked
      ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
      // Id 99 has no layer, yet the failure is still reported: a non-zero status settles the
      // result without one. At status 0 a layer is needed, and the next test shows that an unknown
      // id is then dropped in silence.
      DataRequestRecord back = Head(registered ? 3 : 99);
      rig.state.Complete(status, &back);

      EXPECT_EQ(rig.script.buildImageCalls, 0);
      const auto events = rig.host.Events();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].result, status);
      EXPECT_EQ(events[0].request, &back);
      EXPECT_TRUE(IsZeroImage(events[0].image));
    }
  }
}

TEST(Completion, NothingIsReportedForANullRequestOrAnUnknownIdAtStatusZero) {
  struct Case {
    const char* what;
    std::int32_t status;
    bool nullRequest;
  };
  // Status 3 with an unknown id does produce an event, so the second row shows that a null request
  // is turned away before the status is looked at.
  const Case cases[] = {
      {"null request, status 0", 0, true},
      {"null request, host failure", 3, true},
      {"unknown id, status 0", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.InstallHost();
    ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
    DataRequestRecord back = Head(99);
    rig.state.Complete(c.status, c.nullRequest ? nullptr : &back);
    EXPECT_EQ(rig.script.buildImageCalls, 0);
    EXPECT_TRUE(rig.host.Events().empty());
  }
}

TEST(Completion, EventCallbackSwitchedOffWhileTheLayerWorksIsNotCalled) {
  Rig rig;
  rig.InstallHost();
  ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
  rig.script.imageBytes = 12;
  // Takes the callback away while Complete is under way. The image then has no receiver, but the
  // dispatcher still owns it and has to free it.
  rig.script.duringBuildImage = [&] { rig.state.SetEventCallback(nullptr, nullptr); };
  DataRequestRecord back = Head(3);
  FreeWatch watch;
  rig.state.Complete(VELKOR_OK, &back);
  watch.Disarm();
  EXPECT_EQ(rig.script.buildImageCalls, 1);
  EXPECT_TRUE(rig.host.Events().empty());
  EXPECT_EQ(watch.FreedAs(rig.script.pixelsMade), FreeWatch::Form::Array);
}

// The layer's result and image reach the host unchanged, whatever the code. The success case uses
// 300 * 200 * 3 = 180000 bytes, three for each pixel of the size set in Head.
TEST(Completion, LayerImageGoesToTheHostAndIsFreedWithArrayDelete) {
  struct Case {
    std::int32_t layerResult;
    std::uint32_t imageBytes;
  };
  // A blank aerial result comes with its image; other failures without.
  for (const Case c : {Case{0, 300 * 200 * 3}, Case{-2, 30}, Case{-2, 0}, Case{-3, 0}}) {
    SCOPED_TRACE(c.layerResult);
    Rig rig;
    rig.InstallHost();
    ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
    rig.script.imageResult = c.layerResult;
    rig.script.imageBytes = c.imageBytes;
    DataRequestRecord back = Head(3);
    FreeWatch watch;
    rig.state.Complete(VELKOR_OK, &back);
    watch.Disarm();

    // Unlike Request, Complete makes no copy: the layer and the host both get the caller's own
    // record.
    EXPECT_EQ(rig.script.requestAtBuildImage, &back);
    EXPECT_TRUE(IsZeroImage(rig.script.imageAtBuildImage));
    const auto events = rig.host.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].result, c.layerResult);
    EXPECT_EQ(events[0].request, &back);
    // The host gets the layer's block itself, not a copy. It is freed by now, so its address is
    // compared here and the size is taken from the bytes FakeHost kept.
    EXPECT_EQ(events[0].image.data, rig.script.pixelsMade);
    EXPECT_EQ(events[0].pixels.size(), c.imageBytes);
    if (c.imageBytes != 0) {
      EXPECT_EQ(watch.FreedAs(rig.script.pixelsMade), FreeWatch::Form::Array);
    }
  }
}

TEST(Completion, WithoutEventCallbackTheImageIsStillBuiltAndFreed) {
  Rig rig;
  ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
  rig.script.imageBytes = 300;
  DataRequestRecord back = Head(3);
  FreeWatch watch;
  rig.state.Complete(VELKOR_OK, &back);
  rig.state.Complete(3, &back);  // a host failure has no one to go to
  watch.Disarm();
  // One call for two completions: the one with status 3 does not reach the layer.
  EXPECT_EQ(rig.script.buildImageCalls, 1);
  ASSERT_NE(rig.script.pixelsMade, nullptr);
  EXPECT_EQ(watch.FreedAs(rig.script.pixelsMade), FreeWatch::Form::Array);
}

TEST(Completion, NullEventCallbackSwitchesItOff) {
  Rig rig;
  rig.InstallHost();
  rig.state.SetEventCallback(nullptr, nullptr);
  ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
  DataRequestRecord back = Head(3);
  rig.state.Complete(VELKOR_OK, &back);
  rig.state.Complete(7, &back);
  EXPECT_EQ(rig.script.buildImageCalls, 1);
  EXPECT_TRUE(rig.host.Events().empty());
}

TEST(OutOfMemory, RequestFailsAtTheBoundaryWithMinusOne) {
  Rig rig;
  rig.InstallHost();
  ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
  rig.script.throwInGetUrls = true;
  const DataRequestRecord request = Head(3);
  // PluginState lets the exception out of Request; turning it into a code is left to GuardBoundary
  // around it. The second call uses the same rig, so it would hang if the throw had left a lock
  // held.
  EXPECT_THROW(rig.Request(&request), std::bad_alloc);
  // What the export DataRequest makes of it.
  EXPECT_EQ(GuardBoundary(std::int32_t{VELKOR_NOT_SENT}, [&] { return rig.Request(&request); }),
            VELKOR_NOT_SENT);
  EXPECT_TRUE(rig.host.Batches().empty());
}

TEST(OutOfMemory, CompletionReportsMinusThreeWithTheZeroImage) {
  // With 0 the layer throws before it has allocated anything, with 48 after it has made a block of
  // that size. The block must be freed and must not reach the host, which gets the zero image in
  // both cases. Complete returns no code, so the event is the one way to report the failure.
  for (const std::uint32_t allocatedFirst : {0u, 48u}) {
    SCOPED_TRACE(allocatedFirst);
    Rig rig;
    rig.InstallHost();
    ASSERT_TRUE(rig.state.InitLayer(u"sat", 3));
    rig.script.throwInBuildImage = true;
    rig.script.imageBytes = allocatedFirst;
    DataRequestRecord back = Head(3);
    FreeWatch watch;
    rig.state.Complete(VELKOR_OK, &back);
    watch.Disarm();
    const auto events = rig.host.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].result, VELKOR_FAILED);
    EXPECT_EQ(events[0].request, &back);
    EXPECT_TRUE(IsZeroImage(events[0].image));
    if (allocatedFirst != 0) {
      EXPECT_EQ(watch.FreedAs(rig.script.pixelsMade), FreeWatch::Form::Array);
    }
  }
}

TEST(BoundaryGuard, AnyExceptionBecomesTheFailureValue) {
  EXPECT_EQ(GuardBoundary(-1, [] { return 5; }), 5);
  // The return type is spelled out because a lambda that does nothing but throw would be deduced
  // as void.
  EXPECT_EQ(GuardBoundary(-1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(GuardBoundary(-1, []() -> int { throw std::runtime_error("x"); }), -1);
  // An int is not a std::exception, so the guard has to catch by ellipsis to pass this.
  EXPECT_EQ(GuardBoundary(-1, []() -> int { throw 42; }), -1);
  EXPECT_FALSE(GuardBoundary(false, []() -> bool { throw std::length_error("x"); }));
  bool ran = false;
  // The form without a failure value, for calls that return nothing: the exception is swallowed.
  // ran shows that the callable was entered and not skipped.
  GuardBoundary([&] {
    ran = true;
    throw std::bad_alloc();
  });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velkor::testing
