/*
 * Holds a table of requests at the edges of the plug-in's interface and plays each through a fake
 * host. RunBoundaryCase registers the layer, sends the request, checks the return code and the
 * batch, answers with synthetic tiles and compares the resulting event and the tile buffers with
 * the row. RunDescriptorWrittenByTheHost separately overwrites the plug-in's descriptor and
 * expects the next QuelPluginInfo call to restore it.
 */
#include "boundary_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"
#include "host_common/plugin_library.h"
#include "host_common/tile_query.h"
#include "request_head.h"
#include "synthetic_tiles.h"

namespace velkor::testing {

namespace {

// Ids of the rows' layers, one per kind, and one never registered.
constexpr std::int32_t kSatId = 4201, kMapId = 4202, kHybridId = 4203, kUnknownId = 4299;

// A few tiles each way at zoom 12.
constexpr GeoBounds kPrague{14.30, 49.95, 14.60, 50.15};
// A few tiles at the finest zoom, where the blank colour survives sampling.
constexpr GeoBounds kStreet{14.4200, 50.0870, 14.4215, 50.0878};
constexpr GeoBounds kAmerica{-75.0, 40.0, -74.0, 41.0};

// Indices into the batch: it takes two tiles for one placeholder to appear and four for both.
constexpr std::size_t kPlaceholderTiles[] = {1, 3};

// A null kind means the unregistered id. Anything but sat and map falls through to hybrid, so a
// new kind needs its own branch.
std::int32_t IdFor(const char16_t* kind) {
  if (kind == nullptr) return kUnknownId;
  const std::u16string k = kind;
  return k == u"sat" ? kSatId : k == u"map" ? kMapId : kHybridId;
}

// Answer picks the raw files with this and RunBoundaryCase later checks the tiles with it, so both
// agree on which ones must turn white.
bool IsPlaceholderTile(TileAnswer answer, std::size_t i) {
  if (answer == TileAnswer::kAllPlaceholders) return true;
  return answer == TileAnswer::kSomePlaceholders &&
         std::count(std::begin(kPlaceholderTiles), std::end(kPlaceholderTiles), i) > 0;
}

// The provider's three placeholder sizes, in turn.
std::vector<std::uint8_t> PlaceholderFile(std::size_t i) {
  // Tiles 1 and 3 of a mixed batch get 11452 and 8321 bytes; 11461 comes up only when every tile
  // is a placeholder and there are at least three.
  constexpr std::uint32_t kSizes[] = {8321, 11452, 11461};
  return RawFile(kSizes[i % 3], 6 + i);
}

// Builds one decoded tile and one raw file per URL, in URL order. A placeholder's decoded tile
// still looks like imagery, so only its raw file gives it away. Ordinary files of 5000 + i bytes
// would first match a placeholder size at i = 3321.
Completion Answer(const FakeHost::Batch& batch, TileAnswer answer) {
  std::vector<std::vector<std::uint8_t>> decoded, raw;
  for (std::size_t i = 0; i < batch.urls.size(); ++i) {
    decoded.push_back(answer == TileAnswer::kBlankAerial
                          ? SolidTile(0x32, 0x00, 0x00)
                          : PositionTile(static_cast<std::uint8_t>(i)));
    raw.push_back(IsPlaceholderTile(answer, i) ? PlaceholderFile(i) : RawFile(5000 + i));
  }
  return Completion(batch.request, std::move(decoded), std::move(raw));
}

// The ASSERT checks leave only this function, so the caller has to test for a fatal failure before
// it uses the completion pointer.
void ExpectBatch(const FakeHost::Batch& batch, const DataRequestRecord& head) {
  // The head comes through as the host sent it, extended by the plug-in.
  EXPECT_EQ(std::memcmp(&batch.request, &head, offsetof(DataRequestRecord, urlArray)), 0);
  EXPECT_EQ(batch.request.extensionWord1, 1);
  EXPECT_EQ(batch.request.extensionWord2, 2);
  ASSERT_EQ(batch.request.urlCount, static_cast<std::int32_t>(batch.urls.size()));
  ASSERT_FALSE(batch.urls.empty());
  ASSERT_NE(batch.completion, nullptr);
  for (const std::u16string& url : batch.urls) {
    const std::string text(url.begin(), url.end());
    EXPECT_TRUE(host::ParseTileQuery(text)) << text;
  }
}

// Whether an image is due comes from the row's own flag, not from the event code: a blank aerial
// reports VELKOR_NO_DATA and still carries its pixels.
void ExpectEvent(const FakeHost::Event& event, const BoundaryCase& c, DataRequestRecord* record) {
  EXPECT_EQ(event.result, c.eventCode);
  EXPECT_EQ(event.request, record) << "the event names the record the host handed back";
  if (!c.image) {
    EXPECT_TRUE(IsZeroImage(event.image));
    EXPECT_TRUE(event.pixels.empty());
    return;
  }
  EXPECT_NE(event.image.data, nullptr);
  EXPECT_EQ(event.image.width, static_cast<std::int32_t>(c.width));
  EXPECT_EQ(event.image.height, static_cast<std::int32_t>(c.height));
  EXPECT_EQ(event.image.bytesPerPixel, 3);
  EXPECT_EQ(event.image.spare, 0);
  EXPECT_EQ(event.image.size, c.width * c.height * 3);
  EXPECT_EQ(event.pixels.size(), std::size_t{c.width} * c.height * 3);
}

// Pairs a name for failure messages with a pointer to member, so one loop can overwrite or compare
// each text.
struct TextField {
  const char* name;
  const char16_t* PluginInfo::*field;
};
constexpr TextField kTextFields[] = {
    {"pluginType", &PluginInfo::pluginType}, {"shortName", &PluginInfo::shortName},
    {"longName", &PluginInfo::longName},     {"company", &PluginInfo::company},
    {"webAddress", &PluginInfo::webAddress}, {"email", &PluginInfo::email},
    {"copyright", &PluginInfo::copyright},
};
struct NumberField {
  const char* name;
  std::int32_t PluginInfo::*field;
};
// A number added here is overwritten by the test, but ExpectDescriptor compares the numbers one by
// one and needs its own line for it.
constexpr NumberField kNumberFields[] = {
    {"infoValue", &PluginInfo::infoValue},
    {"reserved1", &PluginInfo::reserved1},
    {"reserved2", &PluginInfo::reserved2},
};

// The descriptor as the plug-in gave it, field by field: the texts by
// address, so a host's copy of the same text does not pass for the original.
void ExpectDescriptor(const PluginInfo& actual, const PluginInfo& original, const char* after) {
  for (const TextField& f : kTextFields) {
    EXPECT_EQ(actual.*f.field, original.*f.field) << f.name << " after " << after;
  }
  EXPECT_EQ(actual.infoValue, 2) << "after " << after;
  EXPECT_EQ(actual.reserved1, 0) << "after " << after;
  EXPECT_EQ(actual.reserved2, 0) << "after " << after;
}

}  // namespace

// Columns: name, kind, rectangle, zoom, width, height, code of the request, tile answer, status
// given to the completion, code of the event, image expected. The optional tail is null request,
// bare head, download callback set, batch accepted; fields left out take the defaults of
// BoundaryCase. The oversized row needs 4295098368 bytes, which would wrap to 131072 in 32 bits.
const BoundaryCase kBoundaryCases[] = {
    {"ordinary_tiles", u"sat", kPrague, 12, 64, 48, VELKOR_URLS_READY, TileAnswer::kOrdinary,
     VELKOR_OK, VELKOR_OK, true},
    {"bare_64_byte_head", u"sat", kPrague, 12, 64, 48, VELKOR_URLS_READY, TileAnswer::kOrdinary,
     VELKOR_OK, VELKOR_OK, true, false, true},
    {"some_placeholders_painted_white", u"map", kPrague, 12, 64, 64, VELKOR_URLS_READY,
     TileAnswer::kSomePlaceholders, VELKOR_OK, VELKOR_OK, true},
    {"only_placeholders", u"hybrid", kStreet, 19, 100, 80, VELKOR_URLS_READY,
     TileAnswer::kAllPlaceholders, VELKOR_OK, VELKOR_NO_DATA, false},
    {"blank_aerial_comes_with_its_image", u"sat", kStreet, 19, 40, 30, VELKOR_URLS_READY,
     TileAnswer::kBlankAerial, VELKOR_OK, VELKOR_NO_DATA, true},
    {"blank_colour_is_imagery_on_maps", u"map", kStreet, 19, 40, 30, VELKOR_URLS_READY,
     TileAnswer::kBlankAerial, VELKOR_OK, VELKOR_OK, true},
    {"blank_colour_is_imagery_on_hybrid", u"hybrid", kStreet, 19, 40, 30, VELKOR_URLS_READY,
     TileAnswer::kBlankAerial, VELKOR_OK, VELKOR_OK, true},
    {"host_failure_status_forwarded", u"sat", kPrague, 12, 64, 48, VELKOR_URLS_READY,
     TileAnswer::kOrdinary, 7, 7, false},
    // 65536 x 21846 x 3 bytes is just over what the size field holds.
    {"image_beyond_the_size_field", u"map", kStreet, 19, 65536, 21846, VELKOR_URLS_READY,
     TileAnswer::kOrdinary, VELKOR_OK, VELKOR_FAILED, false},
    {"unknown_id", nullptr, kPrague, 12, 64, 48, VELKOR_FAILED},
    {"zoom_above_the_grid", u"sat", kPrague, 20, 64, 48, VELKOR_NO_DATA},
    {"outside_the_coverage", u"map", kAmerica, 12, 64, 48, VELKOR_NO_DATA},
    {"null_request", u"sat", kPrague, 12, 64, 48, VELKOR_NO_DATA, TileAnswer::kNone, 0, 0, false,
     true},
    {"null_request_without_download_callback", u"sat", kPrague, 12, 64, 48, VELKOR_NO_DATA,
     TileAnswer::kNone, 0, 0, false, true, false, false},
    {"batch_refused", u"sat", kPrague, 12, 64, 48, VELKOR_NOT_SENT, TileAnswer::kNone, 0, 0, false,
     false, false, true, 0},
    {"no_download_callback", u"sat", kPrague, 12, 64, 48, VELKOR_NOT_SENT, TileAnswer::kNone, 0, 0,
     false, false, false, false},
    // The missing callback is found before the id is looked up.
    {"no_download_callback_unknown_id", nullptr, kPrague, 12, 64, 48, VELKOR_NOT_SENT,
     TileAnswer::kNone, 0, 0, false, false, false, false},
};
const std::size_t kBoundaryCaseCount = std::size(kBoundaryCases);

std::string BoundaryCaseName(const BoundaryCase& c) { return c.name; }

// Damages the live record, first one field at a time and then all at once, calling QuelPluginInfo
// after each step. Each step relies on the previous repair, since the record is shared and not
// reset here.
void RunDescriptorWrittenByTheHost(const host::PluginLibrary& plugin) {
  const PluginInfo* const record = plugin.QuelPluginInfo();
  ASSERT_NE(record, nullptr);
  // A shallow copy, taken before the first write: it keeps the original text addresses that
  // ExpectDescriptor compares.
  const PluginInfo original = *record;
  ASSERT_EQ(std::u16string(original.pluginType), u"DataPlugin");
  // The record is declared the host's to read, but a host in another language
  // knows nothing of const.
  PluginInfo* const written = const_cast<PluginInfo*>(record);
  // Same characters as the real pluginType at another address, so a repair that compared only the
  // text would miss the change.
  static const char16_t kHostText[] = u"DataPlugin";

  for (const TextField& f : kTextFields) {
    written->*f.field = kHostText;
    EXPECT_EQ(plugin.QuelPluginInfo(), record);
    ExpectDescriptor(*record, original, f.name);
  }
  for (const NumberField& f : kNumberFields) {
    // -x - 1 differs from x for every value and cannot overflow: 2 becomes -3 and 0 becomes -1.
    written->*f.field = -(original.*f.field) - 1;
    EXPECT_EQ(plugin.QuelPluginInfo(), record);
    ExpectDescriptor(*record, original, f.name);
  }

  // With every field damaged no intact one is left to go by, and a null text must not be read
  // before it is put back.
  for (const TextField& f : kTextFields) written->*f.field = nullptr;
  for (const NumberField& f : kNumberFields) written->*f.field = INT32_MIN;
  EXPECT_EQ(plugin.QuelPluginInfo(), record);
  ExpectDescriptor(*record, original, "all ten");
  EXPECT_EQ(std::u16string(record->pluginType), u"DataPlugin");
}

void RunBoundaryCase(const host::PluginLibrary& plugin, const BoundaryCase& c) {
  const std::int32_t id = IdFor(c.kind);
  if (c.kind != nullptr) {
    ASSERT_TRUE(plugin.DataInitLayer(c.kind, id));
  }
  FakeHost host(plugin);
  host.acceptBatches = c.acceptBatch;
  // Cleared after the fake host is built, so that null is the last callback setting before the
  // request.
  if (!c.downloadCallback) plugin.DataSetDownloadCallback(nullptr, nullptr);

  const DataRequestRecord head = RequestHead(id, c.zoom, c.width, c.height, c.rect);
  // A bare head is all the host's memory holds: 64 bytes, and the plug-in
  // must neither read past them nor write into them.
  std::vector<std::uint8_t> bare(offsetof(DataRequestRecord, urlArray));
  // The buffer ends exactly where the head does, so AddressSanitizer can report a read past it;
  // the copy below reveals writes inside it.
  std::memcpy(bare.data(), &head, bare.size());
  const std::vector<std::uint8_t> bareBefore = bare;
  // The bare buffer holds the same bytes as head, so the batch can be compared with head whichever
  // of the two was sent.
  const DataRequestRecord* sent = c.nullRequest ? nullptr
                                  : c.bareHead
                                      ? reinterpret_cast<const DataRequestRecord*>(bare.data())
                                      : &head;
  EXPECT_EQ(plugin.DataRequest(sent), c.requestCode);
  if (c.bareHead) {
    EXPECT_EQ(bare, bareBefore) << "the host's record was written";
  }

  // VELKOR_NOT_SENT has two causes: a callback that refused the batch, which the fake host has
  // then recorded, or no callback at all, which leaves nothing to record.
  const bool batchExpected = c.requestCode == VELKOR_URLS_READY ||
                             (c.requestCode == VELKOR_NOT_SENT && c.downloadCallback);
  std::vector<FakeHost::Batch> batches = host.TakeBatches();
  ASSERT_EQ(batches.size(), batchExpected ? 1u : 0u);
  if (!batchExpected) {
    EXPECT_TRUE(host.TakeEvents().empty());
    return;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectBatch(batches[0], head));
  // A refused batch is never completed, so no event may follow.
  if (c.answer == TileAnswer::kNone) {
    EXPECT_TRUE(host.TakeEvents().empty());
    return;
  }

  Completion completion = Answer(batches[0], c.answer);
  // Has to be a copy made before the completion runs, because the plug-in paints placeholders
  // white in these very buffers.
  const std::vector<std::vector<std::uint8_t>> original = completion.decoded();
  // A failing host hands over no images, so the plug-in must forward the status without needing
  // any.
  if (c.status != VELKOR_OK) {
    completion.request()->images = nullptr;
    completion.request()->imageCount = 0;
  }
  batches[0].completion(c.status, completion.request());
  // Taken straight after the call with no wait: the completion must raise its event before it
  // returns.
  const std::vector<FakeHost::Event> events = host.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  ExpectEvent(events[0], c, completion.request());

  // The host's tiles stay the host's: painted white where the file is a
  // placeholder, untouched everywhere else.
  if (c.status != VELKOR_OK) return;
  // Holds for unsuccessful events too: with only placeholders every tile must be white although no
  // image is delivered, and for the oversized image every tile must be unchanged.
  for (std::size_t i = 0; i < original.size(); ++i) {
    const std::vector<std::uint8_t>& tile = completion.decoded()[i];
    if (IsPlaceholderTile(c.answer, i)) {
      EXPECT_TRUE(std::all_of(tile.begin(), tile.end(), [](std::uint8_t b) { return b == 0xFF; }))
          << "tile " << i;
    } else {
      EXPECT_EQ(tile, original[i]) << "tile " << i;
    }
  }
  // Sampling a mosaic of one colour must give exactly that colour in each pixel. ASSERT stops at
  // the first mismatch instead of reporting up to 1200 pixels for a 40 x 30 image.
  if (c.answer == TileAnswer::kBlankAerial && c.image) {
    for (std::size_t i = 0; i < events[0].pixels.size(); i += 3) {
      ASSERT_EQ(events[0].pixels[i], 0x32) << i;
      ASSERT_EQ(events[0].pixels[i + 1], 0) << i;
      ASSERT_EQ(events[0].pixels[i + 2], 0) << i;
    }
  }
}

}  // namespace velkor::testing
