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
#include <memory>
#include <ostream>
#include <vector>

#include "failing_allocator.h"
#include "fake_host.h"
#include "layers/velkor_data_src_layer.h"
#include "plugin/boundary_guard.h"
#include "plugin/plugin_state.h"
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
TEST(AllocationFailureRegistration, DataInitLayerAnswersFalseAndLeavesTheIdUnregistered) {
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

// The provider's layer, counted: how many were made and how many live.
struct LayerCount {
  int made = 0;
  int alive = 0;
};

class CountedLayer : public VelkorDataSrcLayer {
 public:
  explicit CountedLayer(LayerCount& count) : count_(count) {
    ++count_.made;
    ++count_.alive;
  }
  ~CountedLayer() override { --count_.alive; }

 private:
  LayerCount& count_;
};

void VELKOR_CDECL IgnoreCompletion(std::int32_t, DataRequestRecord*) {}

// What a failed registration leaves in the factory. The layer and its
// factory entry come before the registry entry: when one of the first two
// fails, the layer is gone at once; when the registry entry fails, the new
// layer stays in the factory and the next registration of its kind reuses
// it. Either way the id stays unregistered and no layer leaks.
TEST(AllocationFailureRegistration, OnlyAFailedRegistryEntryLeavesTheNewLayerInTheFactory) {
  FakeHost host;
  const DataRequestRecord probe = RequestHead(7, 15, 8, 8, {14.40, 50.05, 14.41, 50.055});
  std::vector<long> layerStayed;
  long k = 1;
  for (; k < kMaxAllocations; ++k) {
    SCOPED_TRACE(k);
    LayerCount count;
    {
      PluginState state([&count] { return std::make_unique<CountedLayer>(count); });
      state.SetDownloadCallback(&HostDownload, &host);
      ArmAllocationFailure(k);
      const bool ok = GuardBoundary(false, [&] { return state.InitLayer(u"sat", 7); });
      const bool failed = DisarmAllocationFailure();
      if (!failed) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(count.made, 1);
        break;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(state.Request(&probe, &IgnoreCompletion), VELKOR_FAILED);
      const bool stayed = count.alive == 1;
      if (stayed) layerStayed.push_back(k);
      EXPECT_LE(count.alive, 1);
      const int madeBefore = count.made;
      ASSERT_TRUE(state.InitLayer(u"sat", 7));
      EXPECT_EQ(count.made, stayed ? madeBefore : madeBefore + 1) << "the layer that stayed serves";
      EXPECT_EQ(count.alive, 1);
      host.Clear();
      EXPECT_EQ(state.Request(&probe, &IgnoreCompletion), VELKOR_URLS_READY);
    }
    EXPECT_EQ(count.alive, 0) << "a layer outlived its state";
  }
  EXPECT_LT(k, kMaxAllocations);
  // The registry entry is the call's last allocation.
  EXPECT_EQ(layerStayed, std::vector<long>{k - 1});
}

}  // namespace
}  // namespace velkor::testing
