// Exhausted memory at every allocation of a call, one allocation at a time:
// for k = 1, 2, ... the k-th allocation inside the call fails, until a k the
// call no longer reaches. Each failing run must give the boundary's answer,
// leave no leak behind (LeakSanitizer in the asan suite) and leave the
// plug-in answering the next normal call as if nothing had happened.
//
// The exports are called directly: this executable links the plug-in's
// objects, so its replaced operator new is the one the plug-in uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "failing_allocator.h"
#include "fake_host.h"
#include "plugin/velkor_data.h"
#include "request_head.h"
#include "synthetic_tiles.h"

namespace velkor::testing {
namespace {

// Far more than any call here makes; a loop that gets here never ends.
constexpr long kMaxAllocations = 10000;

// The host's side runs unhindered: its copies are not the plug-in's doing.
std::int32_t VELKOR_CDECL HostDownload(DataRequestRecord* request, OnDownloadCompleteFn completion,
                                       void* userData) {
  const AllocationFailurePause pause;
  return FakeHost::OnDownload(request, completion, userData);
}

std::int32_t VELKOR_CDECL HostEvent(std::int32_t result, DataRequestRecord* request,
                                    ImageBuffer* image, void* userData) {
  const AllocationFailurePause pause;
  return FakeHost::OnEvent(result, request, image, userData);
}

struct KindCase {
  const char16_t* name;
  std::int32_t layerId;
};

void PrintTo(const KindCase& c, std::ostream* os) {
  for (const char16_t* p = c.name; *p != 0; ++p) *os << static_cast<char>(*p);
}

class AllocationFailure : public ::testing::TestWithParam<KindCase> {
 protected:
  void SetUp() override {
    DataSetDownloadCallback(&HostDownload, &host);
    DataSetEventCallback(&HostEvent, &host);
    ASSERT_TRUE(DataInitLayer(GetParam().name, GetParam().layerId));
    head = RequestHead(GetParam().layerId, 16, 48, 32, {14.40, 50.05, 14.42, 50.06});
  }

  void TearDown() override {
    DataSetDownloadCallback(nullptr, nullptr);
    DataSetEventCallback(nullptr, nullptr);
  }

  // The request made normally: its one batch.
  FakeHost::Batch NormalRequest() {
    host.Clear();
    EXPECT_EQ(DataRequest(&head), VELKOR_URLS_READY);
    const auto batches = host.Batches();
    EXPECT_EQ(batches.size(), 1u);
    host.Clear();
    return batches.empty() ? FakeHost::Batch{} : batches[0];
  }

  // The completion made normally: its one event.
  FakeHost::Event NormalCompletion(const FakeHost::Batch& batch) {
    Completion completion(batch.request, Tiles(batch.urls.size()), RawFiles(batch.urls.size()));
    host.Clear();
    batch.completion(VELKOR_OK, completion.request());
    const auto events = host.Events();
    EXPECT_EQ(events.size(), 1u);
    host.Clear();
    return events.empty() ? FakeHost::Event{} : events[0];
  }

  static std::vector<std::vector<std::uint8_t>> Tiles(std::size_t n) {
    std::vector<std::vector<std::uint8_t>> tiles;
    for (std::size_t i = 0; i < n; ++i) tiles.push_back(PositionTile(static_cast<std::uint8_t>(i)));
    return tiles;
  }
  static std::vector<std::vector<std::uint8_t>> RawFiles(std::size_t n) {
    return std::vector<std::vector<std::uint8_t>>(n, RawFile(2000));
  }

  FakeHost host;
  DataRequestRecord head{};
};

TEST_P(AllocationFailure, RequestAnswersMinusOneAtEveryFailingAllocation) {
  const FakeHost::Batch reference = NormalRequest();
  ASSERT_FALSE(reference.urls.empty());

  long k = 1;
  for (; k < kMaxAllocations; ++k) {
    SCOPED_TRACE(k);
    host.Clear();
    ArmAllocationFailure(k);
    const std::int32_t code = DataRequest(&head);
    const bool failed = DisarmAllocationFailure();
    if (!failed) {
      EXPECT_EQ(code, VELKOR_URLS_READY);
      break;
    }
    EXPECT_EQ(code, VELKOR_NOT_SENT);
    EXPECT_TRUE(host.Batches().empty()) << "the host saw a batch of a failed request";
    // The next normal call gets exactly the URLs it would have got.
    EXPECT_EQ(NormalRequest().urls, reference.urls);
  }
  EXPECT_GT(k, 2) << "the request should allocate at least twice";
  EXPECT_LT(k, kMaxAllocations);
}

TEST_P(AllocationFailure, CompletionReportsMinusThreeWithNoImage) {
  const FakeHost::Batch batch = NormalRequest();
  ASSERT_FALSE(batch.urls.empty());
  const FakeHost::Event reference = NormalCompletion(batch);
  ASSERT_EQ(reference.result, VELKOR_OK);
  ASSERT_EQ(reference.pixels.size(), std::size_t{head.width} * head.height * 3);

  long k = 1;
  for (; k < kMaxAllocations; ++k) {
    SCOPED_TRACE(k);
    Completion completion(batch.request, Tiles(batch.urls.size()), RawFiles(batch.urls.size()));
    host.Clear();
    ArmAllocationFailure(k);
    batch.completion(VELKOR_OK, completion.request());
    const bool failed = DisarmAllocationFailure();
    const auto events = host.Events();
    ASSERT_EQ(events.size(), 1u) << "the host must hear of its batch exactly once";
    if (!failed) {
      EXPECT_EQ(events[0].result, VELKOR_OK);
      EXPECT_EQ(events[0].pixels, reference.pixels);
      break;
    }
    EXPECT_EQ(events[0].result, VELKOR_FAILED);
    const ImageBuffer& image = events[0].image;
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.size, 0u);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bytesPerPixel, 0);
    EXPECT_EQ(image.spare, 0);
    EXPECT_EQ(events[0].request, completion.request());
    EXPECT_EQ(NormalCompletion(batch).pixels, reference.pixels);
  }
  EXPECT_GT(k, 1) << "the completion should allocate at least once";
  EXPECT_LT(k, kMaxAllocations);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AllocationFailure,
                         ::testing::Values(KindCase{u"sat", 11}, KindCase{u"map", 12},
                                           KindCase{u"hybrid", 13}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           return std::to_string(info.param.layerId);
                         });

// Registration: the first of each kind creates its layer (the name, the
// layer, the factory entry, the registry entry); a further id adds a
// registry entry only. A failed registration leaves the id unregistered.
TEST(AllocationFailureRegistration, DataInitLayerAnswersFalseAndLeavesNoTrace) {
  FakeHost host;
  DataSetDownloadCallback(&HostDownload, &host);
  DataRequestRecord probe = RequestHead(0, 15, 8, 8, {14.40, 50.05, 14.41, 50.055});

  struct Registration {
    const char16_t* name;
    std::int32_t layerId;
  };
  // The first three create their layers; the last two reuse them. The
  // rejected name is longer than the short-string buffer, so that its
  // lower-cased copy allocates as well.
  const Registration registrations[] = {
      {u"MAP", 21}, {u"Sat", 22}, {u"hybrid", 23}, {u"map", -24}, {u"SAT", 0}};
  const Registration rejected = {u"Satellite imagery", 25};

  std::vector<std::int32_t> working;
  for (const Registration& r : registrations) {
    long k = 1;
    for (; k < kMaxAllocations; ++k) {
      SCOPED_TRACE(k);
      ArmAllocationFailure(k);
      const bool ok = DataInitLayer(r.name, r.layerId);
      const bool failed = DisarmAllocationFailure();
      probe.layerId = r.layerId;
      if (!failed) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(DataRequest(&probe), VELKOR_URLS_READY);
        break;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(DataRequest(&probe), VELKOR_FAILED)
          << "a failed registration left the id registered";
      // The layers registered before still serve.
      for (std::int32_t id : working) {
        probe.layerId = id;
        EXPECT_EQ(DataRequest(&probe), VELKOR_URLS_READY);
      }
    }
    EXPECT_LT(k, kMaxAllocations);
    working.push_back(r.layerId);
  }

  for (long k = 1; k < kMaxAllocations; ++k) {
    ArmAllocationFailure(k);
    const bool ok = DataInitLayer(rejected.name, rejected.layerId);
    const bool failed = DisarmAllocationFailure();
    EXPECT_FALSE(ok);
    if (!failed) break;
  }
  probe.layerId = rejected.layerId;
  EXPECT_EQ(DataRequest(&probe), VELKOR_FAILED);
  DataSetDownloadCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace velkor::testing
