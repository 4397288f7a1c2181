// The plug-in seen from the viewer's side of the boundary only: five exports
// found by name, cdecl calls through function pointers, records in the
// 32-bit layout, URLs as UTF-16 text, downloads handed back as decoded tiles
// followed by raw files. The same scenarios run in the Linux builds and, as
// a Windows program, under Wine; each run writes its composed images and URL
// lists, and the Windows run compares them with the ones of the Linux run.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "boundary_cases.h"
#include "build_settings.h"
#include "fake_host.h"
#include "host_setup.h"
#include "image_files.h"
#include "request_head.h"
#include "synthetic_downloads.h"

namespace velkor::host {
namespace {

// The last bit of sin and tan differs between C libraries; a composed byte
// then lands on the other side of a truncation now and then, and never
// further than 1 away. Anything above this share is a real difference.
constexpr double kMaxShareDifferingByOne = 0.001;

const PluginLibrary& Plugin() { return *Setup().plugin; }

std::string OutputPath(const std::string& name) { return Setup().outputDir + "/" + name; }

// Layer kinds in the host's own spelling, under ids across the int32 range.
struct Registration {
  const char16_t* name;
  std::int32_t id;
  bool registered;
};
constexpr Registration kRegistrations[] = {
    {u"SAT", 5, true},
    {u"sat", 6, true},
    {u"Map", 0, true},
    {u"map", -1, true},
    {u"hYbRiD", INT32_MIN, true},
    {u"road", 7, false},
    {u"", 8, false},
    {u"sat ", 9, false},
};
constexpr std::int32_t kSatId = 5, kSatSharedId = 6, kMapId = 0, kHybridId = INT32_MIN;

using Rect = GeoBounds;

DataRequestRecord Head(std::int32_t layerId, std::int32_t zoom, const Rect& rect,
                       std::uint32_t width, std::uint32_t height) {
  DataRequestRecord request = testing::RequestHead(layerId, zoom, width, height, rect);
  for (std::size_t i = 0; i < sizeof request.hostWords; ++i) {
    request.hostWords[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  return request;
}

bool AllBytesAre(const std::vector<std::uint8_t>& bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

bool IsPlaceholder(RawFile file) {
  return file == RawFile::kPlaceholder8321 || file == RawFile::kPlaceholder11452 ||
         file == RawFile::kPlaceholder11461;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Registration& r : kRegistrations) {
      if (r.registered) {
        ASSERT_TRUE(Plugin().DataInitLayer(r.name, r.id)) << Narrow(r.name);
      }
    }
  }
  void TearDown() override { EXPECT_EQ(FakeHost::ForeignUserData(), 0); }

  // Makes a request that the host accepts and returns its one batch.
  FakeHost::Batch RequestBatch(const DataRequestRecord& head) {
    EXPECT_EQ(Plugin().DataRequest(&head), VELKOR_URLS_READY);
    std::vector<FakeHost::Batch> batches = host.TakeBatches();
    EXPECT_EQ(batches.size(), 1u);
    return batches.empty() ? FakeHost::Batch{} : std::move(batches.front());
  }

  // Completes downloads and returns the one event it caused.
  FakeHost::Event CompleteBatch(Downloads& downloads, std::int32_t status = VELKOR_OK) {
    downloads.Complete(status);
    std::vector<FakeHost::Event> events = host.TakeEvents();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? FakeHost::Event{} : std::move(events.front());
  }

  FakeHost host{Plugin()};
};

// A place in the coverage area, zoom 12: a few tiles each way.
constexpr Rect kPrague{14.30, 49.95, 14.60, 50.15};
// A few tiles at the finest zoom.
constexpr Rect kStreet{14.4200, 50.0870, 14.4215, 50.0878};

TEST(HostRegistrationTest, KindNamesInAnyCaseAndAnyId) {
  for (const Registration& r : kRegistrations) {
    EXPECT_EQ(Plugin().DataInitLayer(r.name, r.id), r.registered) << Narrow(r.name) << " " << r.id;
  }
  FakeHost host(Plugin());
  for (const Registration& r : kRegistrations) {
    if (r.registered) continue;
    const DataRequestRecord head = Head(r.id, 12, kPrague, 64, 64);
    EXPECT_EQ(Plugin().DataRequest(&head), VELKOR_FAILED) << r.id;
  }
  EXPECT_TRUE(host.TakeBatches().empty());

  // A refused name leaves the id with the layer it had.
  ASSERT_TRUE(Plugin().DataInitLayer(u"Sat", 5));
  EXPECT_FALSE(Plugin().DataInitLayer(u"road", 5));
  const DataRequestRecord head = Head(5, 12, kPrague, 64, 64);
  ASSERT_EQ(Plugin().DataRequest(&head), VELKOR_URLS_READY);
  const std::vector<FakeHost::Batch> batches = host.TakeBatches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_FALSE(batches[0].urls.empty());
  EXPECT_EQ(ParseTileUrl(batches[0].urls[0]).value_or(TileQuery{}).layer, '1');
}

TEST_F(HostTest, DescriptorIsStaticAndComplete) {
  const PluginInfo* info = Plugin().QuelPluginInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Plugin().QuelPluginInfo(), info);
  EXPECT_EQ(std::u16string(info->pluginType), u"DataPlugin");
  EXPECT_EQ(std::u16string(info->shortName), u"Dastel Data Plugin");
  EXPECT_EQ(std::u16string(info->longName), u"Dastel Data Plugin for Quelmar");
  EXPECT_EQ(std::u16string(info->company), settings::kCompany);
  EXPECT_EQ(std::u16string(info->webAddress), settings::kWebAddress);
  EXPECT_EQ(std::u16string(info->email), settings::kEmail);
  EXPECT_EQ(std::u16string(info->copyright), settings::kCopyright);
  EXPECT_EQ(info->infoValue, 2);
  EXPECT_EQ(info->reserved1, 0);
  EXPECT_EQ(info->reserved2, 0);
}

TEST_F(HostTest, DescriptorWrittenByTheHostComesBackAtTheNextCall) {
  testing::RunDescriptorWrittenByTheHost(Plugin());
}

// The offsets the host relies on, in the 32-bit interface.
TEST(HostLayoutTest, RecordOffsetsOfThe32BitInterface) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "the record offsets are those of a 32-bit process";
  struct Field {
    const char* name;
    std::size_t actual, expected;
  };
  const Field fields[] = {
      {"sizeof PluginInfo", sizeof(PluginInfo), 40},
      {"PluginInfo.copyright", offsetof(PluginInfo, copyright), 24},
      {"PluginInfo.infoValue", offsetof(PluginInfo, infoValue), 28},
      {"sizeof ImageBuffer", sizeof(ImageBuffer), 24},
      {"ImageBuffer.size", offsetof(ImageBuffer, size), 4},
      {"ImageBuffer.bytesPerPixel", offsetof(ImageBuffer, bytesPerPixel), 16},
      {"ImageBuffer.spare", offsetof(ImageBuffer, spare), 20},
      {"sizeof DataRequestRecord", sizeof(DataRequestRecord), 80},
      {"DataRequestRecord.layerId", offsetof(DataRequestRecord, layerId), 20},
      {"DataRequestRecord.south", offsetof(DataRequestRecord, south), 32},
      {"DataRequestRecord.east", offsetof(DataRequestRecord, east), 56},
      {"DataRequestRecord.images", offsetof(DataRequestRecord, images), 64},
      {"DataRequestRecord.imageCount", offsetof(DataRequestRecord, imageCount), 68},
      {"DataRequestRecord.extensionWord2", offsetof(DataRequestRecord, extensionWord2), 76},
  };
  for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
}

// Codes, copies, ownership and events: the table every host test runs.
class HostBoundaryTest : public ::testing::TestWithParam<testing::BoundaryCase> {};

TEST_P(HostBoundaryTest, AsTheViewerMeetsIt) {
  testing::RunBoundaryCase(Plugin(), GetParam());
  EXPECT_EQ(FakeHost::ForeignUserData(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, HostBoundaryTest,
                         ::testing::ValuesIn(testing::kBoundaryCases,
                                             testing::kBoundaryCases + testing::kBoundaryCaseCount),
                         [](const auto& info) { return testing::BoundaryCaseName(info.param); });

// The host may answer a batch before its DownloadCallback returns.
TEST_F(HostTest, CompletionFromInsideTheDownloadCallback) {
  host.onBatch = [](const FakeHost::Batch& batch) {
    Downloads downloads(batch, TilePattern::kPosition);
    downloads.Complete();
  };
  const DataRequestRecord head = Head(kSatSharedId, 19, kStreet, 50, 40);
  EXPECT_EQ(Plugin().DataRequest(&head), VELKOR_URLS_READY);
  const std::vector<FakeHost::Event> events = host.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result, VELKOR_OK);
  EXPECT_EQ(events[0].pixels.size(), 50u * 40 * 3);
}

// Requests and completions on several host threads at once, through the
// library's own lock, give each the image a lone request gets.
TEST_F(HostTest, ConcurrentRequestsFromHostThreads) {
  host.onBatch = [](const FakeHost::Batch& batch) {
    Downloads downloads(batch, TilePattern::kPosition);
    downloads.Complete();
  };
  const DataRequestRecord head = Head(kSatId, 19, kStreet, 60, 40);
  ASSERT_EQ(Plugin().DataRequest(&head), VELKOR_URLS_READY);
  const std::vector<FakeHost::Event> alone = host.TakeEvents();
  ASSERT_EQ(alone.size(), 1u);

  constexpr int kThreads = 4, kRequestsPerThread = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Registrations too: they share the lock with the lookups.
      Plugin().DataInitLayer(u"sat", 100 + t);
      for (int i = 0; i < kRequestsPerThread; ++i) {
        const DataRequestRecord request = Head(i % 2 == 0 ? kSatId : 100 + t, 19, kStreet, 60, 40);
        EXPECT_EQ(Plugin().DataRequest(&request), VELKOR_URLS_READY);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<FakeHost::Event> events = host.TakeEvents();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kRequestsPerThread));
  for (const FakeHost::Event& event : events) {
    EXPECT_EQ(event.result, VELKOR_OK);
    EXPECT_EQ(event.pixels, alone[0].pixels);
  }
}

// Requests whose composed images are kept and compared between builds.
struct ImageCase {
  const char* name;
  std::int32_t layerId;
  char kindCharacter;  // the URLs' s= value
  std::int32_t zoom;
  std::int64_t spanM;  // the URLs' z= value
  Rect rect;
  std::uint32_t width, height;
  std::vector<RawFile> raw;  // per tile; the rest ordinary
};

const ImageCase kImageCases[] = {
    {"sat-zoom12", kSatId, '1', 12, 10240, kPrague, 320, 240, {}},
    {"sat-zoom19-shared-layer", kSatSharedId, '1', 19, 56, kStreet, 200, 150, {}},
    {"map-zoom16-placeholders",
     kMapId,
     '0',
     16,
     512,
     {16.600, 49.190, 16.620, 49.200},
     256,
     192,
     {RawFile::kPlaceholder8321, RawFile::kOrdinary, RawFile::kLookalike11461,
      RawFile::kPlaceholder11452, RawFile::kOrdinary, RawFile::kPlaceholder11461}},
    // Below the grid's coarsest zoom, across the projection's central
    // meridian, where the south edge bends below the corners' box.
    {"hybrid-zoom3-central-meridian",
     kHybridId,
     '2',
     3,
     131072,
     {13.0, 47.0, 17.0, 51.0},
     300,
     300,
     {}},
};

class HostImageTest : public HostTest, public ::testing::WithParamInterface<ImageCase> {};

// The URLs form the block of tiles the plug-in promises: rows from the top,
// left to right, each row the same tiles across.
void ExpectTileBlock(const std::vector<TileQuery>& tiles, const ImageCase& c) {
  ASSERT_FALSE(tiles.empty());
  std::size_t perRow = 0;
  while (perRow < tiles.size() && tiles[perRow].y1 == tiles[0].y1) ++perRow;
  ASSERT_EQ(tiles.size() % perRow, 0u);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const TileQuery& t = tiles[i];
    EXPECT_EQ(t.layer, c.kindCharacter) << i;
    EXPECT_EQ(t.span, c.spanM) << i;
    EXPECT_EQ(t.x1, tiles[0].x1 + static_cast<std::int64_t>(i % perRow) * c.spanM) << i;
    EXPECT_EQ(t.y1, tiles[0].y1 - static_cast<std::int64_t>(i / perRow) * c.spanM) << i;
  }
}

// Byte 0 of the tiles grows to the east and byte 1 to the south, so samples
// further east or south in the image never come out smaller.
void ExpectSamplesInOrder(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                          std::uint32_t height) {
  std::size_t disordered = 0;
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      const std::size_t at = (std::size_t{r} * width + c) * 3;
      if (c > 0 && pixels[at] < pixels[at - 3]) ++disordered;
      if (r > 0 && pixels[at + 1] < pixels[at + 1 - std::size_t{width} * 3]) ++disordered;
    }
  }
  EXPECT_EQ(disordered, 0u);
  EXPECT_LT(pixels[0], pixels[(std::size_t{width} * height - 1) * 3]) << "west to east";
  EXPECT_LT(pixels[1], pixels[(std::size_t{width} * height - 1) * 3 + 1]) << "north to south";
}

void CompareWithReference(const ImageCase& c, const std::vector<std::string>& urls,
                          const Image& image) {
  const std::string& dir = Setup().referenceDir;
  if (dir.empty()) return;
  const auto referenceUrls = ReadLines(dir + "/" + c.name + ".urls");
  const auto reference = ReadImage(dir + "/" + c.name + ".ppm");
  ASSERT_TRUE(referenceUrls && reference)
      << "no reference for " << c.name << " in " << dir << " (run the native build first)";
  EXPECT_EQ(urls, *referenceUrls);
  ASSERT_EQ(reference->width, image.width);
  ASSERT_EQ(reference->height, image.height);
  const ByteDifferences d = CompareBytes(image.pixels, reference->pixels);
  const double share = static_cast<double>(d.byOne) / static_cast<double>(d.compared);
  std::printf("[ compare  ] %s: %zu of %zu bytes (%.4f%%) differ by 1 from the reference\n", c.name,
              d.byOne, d.compared, 100.0 * share);
  EXPECT_EQ(d.byMore, 0u);
  EXPECT_LE(share, kMaxShareDifferingByOne);
}

TEST_P(HostImageTest, ComposesTheRequestedImage) {
  const ImageCase& c = GetParam();
  const FakeHost::Batch batch = RequestBatch(Head(c.layerId, c.zoom, c.rect, c.width, c.height));
  std::vector<TileQuery> tiles;
  std::vector<std::string> urls;
  for (const std::u16string& url : batch.urls) {
    const auto tile = ParseTileUrl(url);
    ASSERT_TRUE(tile) << Narrow(url);
    tiles.push_back(*tile);
    urls.push_back(Narrow(url));
  }
  ExpectTileBlock(tiles, c);
  ASSERT_GE(tiles.size(), c.raw.size()) << "the case expects more tiles";

  Downloads downloads(batch, TilePattern::kPosition, c.raw);
  const FakeHost::Event event = CompleteBatch(downloads);
  ASSERT_EQ(event.result, VELKOR_OK);
  EXPECT_EQ(event.request, downloads.record());
  EXPECT_EQ(event.image.size, c.width * c.height * 3);
  EXPECT_EQ(event.image.width, static_cast<std::int32_t>(c.width));
  EXPECT_EQ(event.image.height, static_cast<std::int32_t>(c.height));
  EXPECT_EQ(event.image.bytesPerPixel, 3);
  EXPECT_EQ(event.image.spare, 0);
  ASSERT_EQ(event.pixels.size(), std::size_t{c.width} * c.height * 3);

  // Placeholders are painted white in the host's own buffers; nothing else is
  // written there.
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const bool placeholder = i < c.raw.size() && IsPlaceholder(c.raw[i]);
    if (placeholder) {
      EXPECT_TRUE(AllBytesAre(downloads.decoded(i), 0xFF)) << "tile " << i;
    } else {
      EXPECT_EQ(downloads.decoded(i), downloads.original(i)) << "tile " << i;
    }
  }
  if (std::none_of(c.raw.begin(), c.raw.end(), IsPlaceholder)) {
    ExpectSamplesInOrder(event.pixels, c.width, c.height);
  }

  const Image image{c.width, c.height, event.pixels};
  EXPECT_TRUE(WriteLines(OutputPath(std::string(c.name) + ".urls"), urls));
  EXPECT_TRUE(WriteImage(OutputPath(std::string(c.name) + ".ppm"), image));
  CompareWithReference(c, urls, image);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostImageTest, ::testing::ValuesIn(kImageCases),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace velkor::host
