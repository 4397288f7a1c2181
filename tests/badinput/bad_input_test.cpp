// The bad-input table (tests/BAD_INPUT.md), row by row, through the shipped
// library: each class of hostile or broken input and the answer the host
// gets for it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "fake_host.h"
#include "loaded_plugin.h"
#include "request_head.h"
#include "synthetic_tiles.h"

namespace velkor::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
// All three are registered in SetUp. The lowest int32 is among them to show that a negative id is
// not taken as "no layer".
constexpr std::int32_t kSatId = 1, kMapId = 2, kLowestId = std::numeric_limits<std::int32_t>::min();

// A small request over Prague: two tiles at zoom 16.
DataRequestRecord Head(std::int32_t layerId) {
  return RequestHead(layerId, 16, 20, 10, {14.40, 50.05, 14.41, 50.052});
}

// gtest builds a new fixture for each test and each table row, so every case starts with its own
// plugin object, an empty fake host and the same three layers.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and makes gtest skip the test body, so nothing is called
    // through a library that did not load.
    ASSERT_EQ(plugin.error(), "");
    host.Install(plugin.DataSetDownloadCallback, plugin.DataSetEventCallback);
    ASSERT_TRUE(plugin.DataInitLayer(u"sat", kSatId));
    ASSERT_TRUE(plugin.DataInitLayer(u"map", kMapId));
    ASSERT_TRUE(plugin.DataInitLayer(u"hybrid", kLowestId));
  }

  LoadedPlugin plugin;
  FakeHost host;
};

// ---- Requests ---------------------------------------------------------------

struct RequestRow {
  const char* what;
  // Edits a good head in place, so a row differs from a valid request only in the fields it names.
  // The lambdas capture nothing and therefore convert to plain function pointers.
  void (*spoil)(DataRequestRecord&);
  std::int32_t code;  // DataRequest's answer; VELKOR_URLS_READY: a batch reached the host
};

// gtest finds this by argument-dependent lookup and prints the row's description in failure
// messages instead of its raw bytes.
void PrintTo(const RequestRow& row, std::ostream* os) { *os << row.what; }

// Bad geometry and zooms above the range ask for VELKOR_NO_DATA, an unregistered id for
// VELKOR_FAILED. Low zooms are raised to 8 and still served. NaN needs rows of its own because
// every ordered comparison with it is false, so a simple "edge out of range" test would let it
// through. Exchanged edges and a rectangle of no area are still valid requests.
const RequestRow kRequestRows[] = {
    {"zoom INT32_MIN is served as 8",
     [](DataRequestRecord& r) { r.zoom = std::numeric_limits<std::int32_t>::min(); },
     VELKOR_URLS_READY},
    {"zoom 7 is served as 8", [](DataRequestRecord& r) { r.zoom = 7; }, VELKOR_URLS_READY},
    {"zoom 20", [](DataRequestRecord& r) { r.zoom = 20; }, VELKOR_NO_DATA},
    {"zoom INT32_MAX",
     [](DataRequestRecord& r) { r.zoom = std::numeric_limits<std::int32_t>::max(); },
     VELKOR_NO_DATA},
    {"NaN west", [](DataRequestRecord& r) { r.west = kNaN; }, VELKOR_NO_DATA},
    {"NaN south", [](DataRequestRecord& r) { r.south = kNaN; }, VELKOR_NO_DATA},
    {"infinite east", [](DataRequestRecord& r) { r.east = kInf; }, VELKOR_NO_DATA},
    {"minus infinite north", [](DataRequestRecord& r) { r.north = -kInf; }, VELKOR_NO_DATA},
    {"largest double", [](DataRequestRecord& r) { r.east = kMax; }, VELKOR_NO_DATA},
    {"lowest double", [](DataRequestRecord& r) { r.south = -kMax; }, VELKOR_NO_DATA},
    {"a continent at zoom 19: over the tile cap",
     [](DataRequestRecord& r) { r.zoom = 19, r.west = 5, r.south = 40, r.east = 25, r.north = 60; },
     VELKOR_NO_DATA},
    {"outside the coverage",
     [](DataRequestRecord& r) { r.west = -120, r.east = -119.9, r.south = 35, r.north = 35.1; },
     VELKOR_NO_DATA},
    {"a point: west = east, south = north",
     [](DataRequestRecord& r) { r.east = r.west, r.north = r.south; }, VELKOR_URLS_READY},
    {"edges exchanged", [](DataRequestRecord& r) { std::swap(r.west, r.east); }, VELKOR_URLS_READY},
    {"width and height 0 (not read on the way out)",
     [](DataRequestRecord& r) { r.width = 0, r.height = 0; }, VELKOR_URLS_READY},
    {"unknown id", [](DataRequestRecord& r) { r.layerId = 12345; }, VELKOR_FAILED},
    {"lowest id is an id like any other", [](DataRequestRecord& r) { r.layerId = kLowestId; },
     VELKOR_URLS_READY},
};

// BadInput already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class BadRequest : public BadInput, public ::testing::WithParamInterface<RequestRow> {};

TEST_P(BadRequest, GetsItsCode) {
  DataRequestRecord head = Head(kMapId);
  GetParam().spoil(head);
  EXPECT_EQ(plugin.DataRequest(&head), GetParam().code);
  // The code alone is not enough: a refused request must not have handed the host a batch, and an
  // accepted one must have handed over exactly one.
  EXPECT_EQ(host.Batches().size(), GetParam().code == VELKOR_URLS_READY ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadRequest, ::testing::ValuesIn(kRequestRows));

// The table checks only that a low zoom is accepted; this test compares the URLs themselves, so
// INT32_MIN must produce the same list as zoom 8, in the same order.
TEST_F(BadInput, NullRequestIsMinusTwoAndZoomsBelowEightGetZoomEightsUrls) {
  EXPECT_EQ(plugin.DataRequest(nullptr), VELKOR_NO_DATA);
  DataRequestRecord head = Head(kMapId);
  head.zoom = 8;
  ASSERT_EQ(plugin.DataRequest(&head), VELKOR_URLS_READY);
  head.zoom = std::numeric_limits<std::int32_t>::min();
  ASSERT_EQ(plugin.DataRequest(&head), VELKOR_URLS_READY);
  const auto batches = host.Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].urls, batches[1].urls);
}

// ---- Completions ------------------------------------------------------------

// What the host hands back for a batch, with every part open to spoiling.
struct Reply {
  // The records point into decoded and raw, and request.images points into records. Moving a Reply
  // keeps those addresses valid because the vectors hand over their buffers; a copy would still
  // point into the original.
  DataRequestRecord request{};
  std::vector<std::vector<std::uint8_t>> decoded, raw;
  std::vector<ImageBuffer> records;
  std::int32_t status = VELKOR_OK;

  // Counted from decoded rather than from request.imageCount or records, so it stays right after a
  // row has spoiled either of those.
  std::size_t n() const { return decoded.size(); }
  ImageBuffer& Decoded(std::size_t i) { return records[i]; }
  // Decoded records come first and raw ones follow in the same tile order: with two tiles, Raw(0)
  // is records[2] and Raw(1) is records[3].
  ImageBuffer& Raw(std::size_t i) { return records[n() + i]; }
};

struct CompletionRow {
  const char* what;
  // Written into the reply's record; the batch itself is always requested for kMapId.
  std::int32_t layerId;
  void (*spoil)(Reply&);
  std::int32_t result;  // what EventCallback receives
  bool image;           // with pixels (exactly width x height x 3 bytes), or six zero fields
};

void PrintTo(const CompletionRow& row, std::ostream* os) { *os << row.what; }

// The oversized image is the first height that overflows at width 65536: 65536 x 21846 x 3 is
// 4,295,098,368, just above the 32-bit limit of 4,294,967,295, while height 21845 would give
// 4,294,901,760 and fit. Counts 0, 1 and -1 expect VELKOR_NO_DATA, but INT32_MIN and the odd
// counts on either side of 2N expect VELKOR_FAILED. A nonzero host status comes back unchanged,
// even when it equals one of the plug-in's codes or the id is unknown.
const CompletionRow kCompletionRows[] = {
    {"as the host sends it", kMapId, [](Reply&) {}, VELKOR_OK, true},
    {"width 0", kMapId, [](Reply& r) { r.request.width = 0; }, VELKOR_OK, true},
    {"height 0", kMapId, [](Reply& r) { r.request.height = 0; }, VELKOR_OK, true},
    {"width 0 of an aerial layer: no word to look at, so blank", kSatId,
     [](Reply& r) { r.request.width = 0; }, VELKOR_NO_DATA, true},
    {"width and height 1", kMapId, [](Reply& r) { r.request.width = 1, r.request.height = 1; },
     VELKOR_OK, true},
    {"image too large for the 32-bit size field", kMapId,
     [](Reply& r) { r.request.width = 65536, r.request.height = 21846; }, VELKOR_FAILED, false},
    {"imageCount 0", kMapId, [](Reply& r) { r.request.imageCount = 0; }, VELKOR_NO_DATA, false},
    {"imageCount 1", kMapId, [](Reply& r) { r.request.imageCount = 1; }, VELKOR_NO_DATA, false},
    {"imageCount N: decoded tiles only", kMapId,
     [](Reply& r) { r.request.imageCount = static_cast<std::int32_t>(r.n()); }, VELKOR_OK, true},
    {"imageCount 2N - 1", kMapId, [](Reply& r) { r.request.imageCount -= 1; }, VELKOR_FAILED,
     false},
    {"imageCount 2N + 1", kMapId,
     [](Reply& r) {
       // push_back may move the array, so images has to be pointed at it again; otherwise the row
       // would test a dangling pointer instead of a wrong count.
       r.records.push_back(ImageBuffer{});
       r.request.images = r.records.data();
       r.request.imageCount += 1;
     },
     VELKOR_FAILED, false},
    {"imageCount -1", kMapId, [](Reply& r) { r.request.imageCount = -1; }, VELKOR_NO_DATA, false},
    {"imageCount INT32_MIN", kMapId,
     [](Reply& r) { r.request.imageCount = std::numeric_limits<std::int32_t>::min(); },
     VELKOR_FAILED, false},
    {"images null", kMapId, [](Reply& r) { r.request.images = nullptr; }, VELKOR_FAILED, false},
    {"decoded data null", kMapId, [](Reply& r) { r.Decoded(1).data = nullptr; }, VELKOR_FAILED,
     false},
    {"decoded size 0", kMapId, [](Reply& r) { r.Decoded(0).size = 0; }, VELKOR_FAILED, false},
    {"decoded one byte short", kMapId, [](Reply& r) { r.Decoded(1).size -= 1; }, VELKOR_FAILED,
     false},
    {"decoded 255 pixels wide", kMapId, [](Reply& r) { r.Decoded(0).width = 255; }, VELKOR_FAILED,
     false},
    {"decoded width negative", kMapId, [](Reply& r) { r.Decoded(0).width = -256; }, VELKOR_FAILED,
     false},
    {"decoded 4 bytes a pixel", kMapId, [](Reply& r) { r.Decoded(0).bytesPerPixel = 4; },
     VELKOR_FAILED, false},
    {"decoded height nonsense: never read", kMapId, [](Reply& r) { r.Decoded(0).height = -77; },
     VELKOR_OK, true},
    {"every raw file a placeholder", kMapId,
     [](Reply& r) {
       for (std::size_t i = 0; i < r.n(); ++i) {
         // Replacing the vector drops its old buffer, so the record's data and size must be
         // updated with it.
         r.raw[i] = RawFile(11452);
         r.Raw(i).data = r.raw[i].data();
         r.Raw(i).size = 11452;
       }
     },
     VELKOR_NO_DATA, false},
    {"raw file of a placeholder size without data", kMapId,
     [](Reply& r) { r.Raw(0).data = nullptr, r.Raw(0).size = 8321; }, VELKOR_OK, true},
    {"placeholder decoded record without data", kMapId,
     [](Reply& r) {
       // Only tile 0 has a placeholder-sized raw file here. Its missing decoded data must still
       // fail the whole reply, so a placeholder does not excuse a broken decoded record.
       r.raw[0] = RawFile(8321);
       r.Raw(0).data = r.raw[0].data();
       r.Raw(0).size = 8321;
       r.Decoded(0).data = nullptr;
     },
     VELKOR_FAILED, false},
    {"host failure 7", kMapId, [](Reply& r) { r.status = 7; }, 7, false},
    {"host failure -3 looks like the plug-in's own code", kMapId, [](Reply& r) { r.status = -3; },
     -3, false},
    {"host failure for an unknown id", 12345, [](Reply& r) { r.status = 5; }, 5, false},
};

class BadCompletion : public BadInput, public ::testing::WithParamInterface<CompletionRow> {
 protected:
  // The batch of the small request, answered as the host would.
  Reply GoodReply(std::int32_t layerId) {
    // Makes a real request to obtain the plug-in's own completion function and request record,
    // then fills in the images a host would return. The requested id goes in only afterwards.
    DataRequestRecord head = Head(layerId);
    head.layerId = kMapId;  // an unknown id has no batch: borrow the head
    EXPECT_EQ(plugin.DataRequest(&head), VELKOR_URLS_READY);
    const auto batches = host.Batches();
    Reply reply;
    // Leaves the reply empty and completion null; the caller's check on n() then stops the test
    // before either is used.
    if (batches.size() != 1) return reply;
    completion = batches[0].completion;
    reply.request = batches[0].request;
    reply.request.layerId = layerId;
    for (std::size_t i = 0; i < batches[0].urls.size(); ++i) {
      reply.decoded.push_back(PositionTile(static_cast<std::uint8_t>(i)));
      // 5000 bytes is an ordinary size in this table; the placeholder rows replace it with 11452
      // or 8321.
      reply.raw.push_back(RawFile(5000));
    }
    // All decoded records are added before any raw one, the layout that Raw() relies on.
    for (auto& tile : reply.decoded) {
      reply.records.push_back(ImageBuffer{tile.data(), kTileBytes, kTilePx, kTilePx, 3, 0});
    }
    for (auto& file : reply.raw) {
      reply.records.push_back(ImageBuffer{file.data(), 5000, 0, 0, 0, 0});
    }
    // Taken after the last push_back, since growth could move the array. These fields share
    // storage with urlArray and urlCount, so the outgoing URL fields are overwritten here.
    reply.request.images = reply.records.data();
    reply.request.imageCount = static_cast<std::int32_t>(reply.records.size());
    host.Clear();
    return reply;
  }

  OnDownloadCompleteFn completion = nullptr;
};

TEST_P(BadCompletion, GetsItsResultAndImage) {
  const CompletionRow& row = GetParam();
  Reply reply = GoodReply(row.layerId);
  // Some rows spoil Decoded(1), and "imageCount 1" means too few images only when there is more
  // than one tile.
  ASSERT_GE(reply.n(), 2u) << "the request should need two tiles or more";
  row.spoil(reply);
  completion(reply.status, &reply.request);

  const auto events = host.Events();
  ASSERT_EQ(events.size(), 1u);
  const FakeHost::Event& event = events[0];
  EXPECT_EQ(event.result, row.result);
  // Compares addresses: the host must get back the very record it passed in, not a copy.
  EXPECT_EQ(event.request, &reply.request);
  if (row.image) {
    // Widened before multiplying so the expected size cannot wrap at 32 bits. With width 0 it is 0
    // bytes, yet the data pointer must still be non-null.
    const std::uint64_t bytes = std::uint64_t{reply.request.width} * reply.request.height * 3;
    EXPECT_NE(event.image.data, nullptr);
    EXPECT_EQ(event.image.size, bytes);
    EXPECT_EQ(event.image.width, static_cast<std::int32_t>(reply.request.width));
    EXPECT_EQ(event.image.height, static_cast<std::int32_t>(reply.request.height));
    EXPECT_EQ(event.image.bytesPerPixel, 3);
  } else {
    EXPECT_EQ(event.image.data, nullptr);
    EXPECT_EQ(event.image.size, 0u);
    EXPECT_EQ(event.image.width, 0);
    EXPECT_EQ(event.image.height, 0);
    EXPECT_EQ(event.image.bytesPerPixel, 0);
  }
  EXPECT_EQ(event.image.spare, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadCompletion, ::testing::ValuesIn(kCompletionRows));

// With status OK, an unknown id gives the plug-in nothing to report, unlike the table row where a
// host failure for such an id is passed on. A null record stays silent even with failure status 7.
TEST_F(BadInput, CompletionOfNullOrOfAnUnknownIdReportsNothing) {
  DataRequestRecord head = Head(kMapId);
  ASSERT_EQ(plugin.DataRequest(&head), VELKOR_URLS_READY);
  const OnDownloadCompleteFn completion = host.Batches().at(0).completion;
  host.Clear();
  completion(VELKOR_OK, nullptr);
  completion(7, nullptr);
  DataRequestRecord unknown = Head(12345);
  completion(VELKOR_OK, &unknown);
  EXPECT_TRUE(host.Events().empty());
}

// ---- Names ------------------------------------------------------------------

struct NameRow {
  const char* what;
  // Null, or UTF-16 units ending at the first zero.
  const char16_t* name;
  bool registered;
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.what; }

// Case is ignored for ASCII letters, as "Map" and "HYBRID" show, but the whole name has to match:
// "sat " and "satellite" both begin with a valid name and are refused. The embedded zero ends its
// name after "Map", so "road" is never seen.
const NameRow kNameRows[] = {
    {"null", nullptr, false},
    {"empty", u"", false},
    {"unknown", u"road", false},
    {"trailing space", u"sat ", false},
    {"a longer word", u"satellite", false},
    {"ends at the first zero unit", u"Map\0road", true},
    {"capitals", u"HYBRID", true},
    {"Latin-1 capital stays as it is", u"hYBRID\u00c0", false},
    {"a unit above 255 is not folded", u"s\u0100t", false},
    {"a lone surrogate", u"sat\xd800", false},
};

class BadName : public BadInput, public ::testing::WithParamInterface<NameRow> {};

// Tries each name on an unused id and then on one that already has a layer. The requests check
// that the returned bool matches what was really registered.
TEST_P(BadName, RegistersOnlyTheKindNames) {
  constexpr std::int32_t kId = 40;
  EXPECT_EQ(plugin.DataInitLayer(GetParam().name, kId), GetParam().registered);
  DataRequestRecord head = Head(kId);
  EXPECT_EQ(plugin.DataRequest(&head), GetParam().registered ? VELKOR_URLS_READY : VELKOR_FAILED);
  // A rejected name leaves an id that had a layer with that layer.
  EXPECT_EQ(plugin.DataInitLayer(GetParam().name, kSatId), GetParam().registered);
  head.layerId = kSatId;
  ASSERT_EQ(plugin.DataRequest(&head), VELKOR_URLS_READY);
  // back() picks the batch just requested; for an accepted name, the earlier request for id 40 has
  // left one before it.
  const std::u16string url = host.Batches().back().urls.at(0);
  // An accepted name has been registered over kSatId, so the sat marker is expected only after a
  // refusal.
  if (!GetParam().registered) {
    EXPECT_NE(url.find(u"&s=1&"), std::u16string::npos) << "still sat";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BadName, ::testing::ValuesIn(kNameRows));

}  // namespace
}  // namespace velkor::testing
