// OnDownloadComplete for all three kinds with whatever a host might hand
// back: any status, image count and record layout, null pointers, decoded
// tiles of odd width or pixel size, raw files of the placeholder sizes with
// and without the marker. The buffers themselves are honest: a record's data
// holds at least size bytes, and the array holds every record it counts.
// Requests of a few tiles and small images, now and then thousands of tiles;
// longer lists than ListToRun allows are not run.
//
// Invariants: exactly one event for a non-null request whose status is not
// 0 or whose id has a layer (none otherwise), carrying the same request
// pointer; the tile count of the grid agrees with the batch; the host's failure
// status comes back unchanged with the zero image; the plug-in's own result
// is 0, -2 or -3; the image is either six zero fields or exactly the
// requested width x height x 3 bytes, and only 0 or a blank aerial -2 comes
// with pixels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "grid/velkor_coord_transform.h"
#include "layers/one_zone_layer.h"
#include "synthetic_tiles.h"

namespace {

using velkor::fuzz::Host;
using velkor::testing::FakeHost;

constexpr std::uint32_t kPlaceholderSizes[] = {8321, 11452, 11461};

// A raw download: sometimes a placeholder size, sometimes near one, the
// marker somewhere or nowhere.
std::vector<std::uint8_t> ConsumeRawFile(FuzzedDataProvider& in) {
  std::uint32_t size = 0;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      size = kPlaceholderSizes[in.ConsumeIntegralInRange(0, 2)];
      break;
    case 1:
      size = kPlaceholderSizes[in.ConsumeIntegralInRange(0, 2)] + in.ConsumeIntegralInRange(-1, 1);
      break;
    default:
      size = in.ConsumeIntegralInRange<std::uint32_t>(0, 4096);
  }
  const std::size_t markerAt =
      in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 1030) : std::size_t{1} << 20;
  std::vector<std::uint8_t> file = velkor::testing::RawFile(size, markerAt);
  // Some of the input's own bytes somewhere in the first kilobyte, the part
  // the placeholder test reads: zero bytes, a marker cut short, anything.
  const std::vector<std::uint8_t> bytes =
      in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 24));
  const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, 1030);
  for (std::size_t i = 0; i < bytes.size() && at + i < file.size(); ++i) file[at + i] = bytes[i];
  return file;
}

// SolidTile's pixels without its allocation, and in a handful of copies
// rather than a loop over every pixel, which coverage tracing makes slow.
void FillSolid(std::vector<std::uint8_t>& tile, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  tile[0] = b0, tile[1] = b1, tile[2] = b2;
  for (std::size_t done = 3; done < tile.size(); done *= 2) {
    std::memcpy(tile.data() + done, tile.data(), std::min(done, tile.size() - done));
  }
}

bool AllZero(const ImageBuffer& image) {
  return image.data == nullptr && image.size == 0 && image.width == 0 && image.height == 0 &&
         image.bytesPerPixel == 0 && image.spare == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeHost& host = Host();
  FuzzedDataProvider in(data, size);
  host.acceptBatches = 1;

  DataRequestRecord head{};
  const int kindIndex = in.ConsumeIntegralInRange(0, 3);  // 3: an id without layer
  head.layerId = kindIndex < 3 ? velkor::fuzz::kRegisteredIds[kindIndex] : 77;
  head.zoom = in.ConsumeIntegralInRange(0, 7) == 0 ? velkor::fuzz::ConsumeZoom(in)
                                                   : in.ConsumeIntegralInRange(8, 19);
  // Windows of a few tiles of the request's zoom around the coverage area;
  // one input in 1024 thousands of tiles, or past the tile cap; now and then
  // an east edge of its own.
  const bool large = velkor::fuzz::LargeInput(data, size, 1024);
  const double lon = velkor::fuzz::ConsumeCoordinate(in, 5.0, 25.0);
  const double lat = velkor::fuzz::ConsumeCoordinate(in, 40.0, 70.0);
  // Fewer tiles than a request fuzzer's: their records and pixels cost too.
  const double most = large ? velkor::fuzz::kLargeMostTiles : 3.0;
  const double span =
      velkor::fuzz::TileDegrees(head.zoom) * in.ConsumeFloatingPointInRange(-most / 6, most);
  head.west = lon;
  head.east = lon + span;
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    head.east = large ? velkor::fuzz::ConsumeCoordinate(in, 5.0, 25.0)
                      : velkor::fuzz::ConsumeWildDouble(in);
  }
  head.north = lat;
  head.south = lat - span * in.ConsumeFloatingPointInRange(0.0, 1.5);
  // Small images, or sizes whose bytes do not fit the record's 32-bit size.
  // Rows wide enough for three of the projection's runs of columns, but few:
  // every row is sampled the same way, and pixels are most of the cost.
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    head.width = in.ConsumeIntegralInRange<std::uint32_t>(0x10000, 0xFFFFFFFF);
    head.height = in.ConsumeIntegralInRange<std::uint32_t>(0x10000, 0xFFFFFFFF);
  } else {
    head.width = in.ConsumeIntegralInRange<std::uint32_t>(0, 96);
    head.height = in.ConsumeIntegralInRange<std::uint32_t>(0, 24);
  }

  // How many tiles the completion will be composed from: the grid's answer.
  // A request with a tile outside the coverage has no URLs, but its tiles
  // are still there for a host that answers it anyway.
  const velkor::LayerKind kinds[] = {velkor::LayerKind::Sat, velkor::LayerKind::Map,
                                     velkor::LayerKind::Hybrid, velkor::LayerKind::Map};
  velkor::TileList tileList;
  velkor::VelkorCoordTransform(kinds[kindIndex])
      .GetTiles(velkor::RequestBounds(head), head.zoom, tileList);
  const std::size_t tiles = tileList.size();
  if (!velkor::fuzz::ListToRun(tiles, large)) return 0;

  // The plug-in's own answer agrees, and gives the completion function.
  velkor::fuzz::BatchNote note;
  DataSetDownloadCallback(&velkor::fuzz::NoteBatch, &note);
  const std::int32_t requestCode = DataRequest(&head);
  if (requestCode == VELKOR_URLS_READY) {
    VELKOR_FUZZ_CHECK(note.calls == 1 && note.urlCount == static_cast<std::int32_t>(tiles));
  } else {
    VELKOR_FUZZ_CHECK(note.calls == 0);
    // The completion function of any batch.
    DataRequestRecord known = head;
    known.layerId = velkor::fuzz::kMapId;
    known.zoom = 15;
    known.west = 14.4, known.east = 14.41, known.south = 50.05, known.north = 50.055;
    VELKOR_FUZZ_CHECK(DataRequest(&known) == VELKOR_URLS_READY);
  }
  const OnDownloadCompleteFn complete = note.completion;
  host.Install(&DataSetDownloadCallback, &DataSetEventCallback);
  VELKOR_FUZZ_CHECK(complete != nullptr);

  // One shared decoded tile keeps thousand-tile requests cheap; the plug-in
  // may paint it white, which changes nothing checked here. Drawn once and
  // copied into one buffer of exactly a tile's bytes (reading past it is
  // still an overflow), which is refilled per input, never reallocated.
  static const std::vector<std::uint8_t> kPositionTile = velkor::testing::PositionTile(7);
  static const std::vector<std::uint8_t> kDarkTile = velkor::testing::SolidTile(0x32, 0, 0);
  static std::vector<std::uint8_t>& tile = *new std::vector<std::uint8_t>(kPositionTile.size());
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      std::memcpy(tile.data(), kPositionTile.data(), tile.size());
      break;
    case 1:
      std::memcpy(tile.data(), kDarkTile.data(), tile.size());  // the provider's "no imagery"
      break;
    default:
      FillSolid(tile, in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                in.ConsumeIntegral<std::uint8_t>());
  }

  std::int64_t count = 0;
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      count = static_cast<std::int64_t>(tiles);
      break;
    case 1:
      count = static_cast<std::int64_t>(tiles) * 2 + in.ConsumeIntegralInRange(-1, 1);
      break;
    case 2:
      count = in.ConsumeIntegralInRange<std::int64_t>(-3, 9);
      break;
    case 3:
      count = in.ConsumeIntegral<std::int32_t>() | std::int32_t{INT32_MIN};  // negative
      break;
    default:
      count = static_cast<std::int64_t>(tiles) * 2;
  }
  if (count > 0x20000) count = 0x20000;
  const bool nullArray = in.ConsumeIntegralInRange(0, 15) == 0;

  const std::size_t records = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::vector<ImageBuffer> images(records);
  std::vector<std::vector<std::uint8_t>> owned;  // bytes of the odd records
  owned.reserve(64);
  const std::size_t decodedCount = records / 2 > tiles ? records / 2 : tiles;
  for (std::size_t i = 0; i < records; ++i) {
    ImageBuffer& r = images[i];
    const bool decoded = i < decodedCount;
    // Most records are as the host sends them; a few of the first ones are
    // spoilt in one way or another.
    const int shape = owned.size() < 60 ? in.ConsumeIntegralInRange(0, 15) : 0;
    if (decoded && shape > 5) {
      r = ImageBuffer{tile.data(), static_cast<std::uint32_t>(tile.size()),
                      256,         in.ConsumeIntegral<std::int32_t>(),
                      3,           0};
    } else if (!decoded && shape > 5) {
      r = ImageBuffer{tile.data(), 3000, 0, 0, 0, 0};  // a plain raw file
    } else if (shape == 0) {
      r = decoded
              ? ImageBuffer{tile.data(), static_cast<std::uint32_t>(tile.size()), 256, 256, 3, 0}
              : ImageBuffer{tile.data(), 3000, 0, 0, 0, 0};
    } else if (shape == 1) {
      r = ImageBuffer{nullptr, in.ConsumeIntegral<std::uint32_t>(), 256, 256, 3, 0};
    } else if (shape == 2) {
      r = ImageBuffer{tile.data(), 0, 256, 256, 3, 0};
    } else if (shape == 3) {
      // Decoded at another width or pixel size, or cut short.
      owned.emplace_back(in.ConsumeIntegralInRange<std::size_t>(1, 300000),
                         in.ConsumeIntegral<std::uint8_t>());
      r = ImageBuffer{owned.back().data(),
                      static_cast<std::uint32_t>(owned.back().size()),
                      in.ConsumeIntegralInRange(-2, 1025),
                      in.ConsumeIntegral<std::int32_t>(),
                      in.ConsumeIntegralInRange(-1, 5),
                      in.ConsumeIntegral<std::int32_t>()};
    } else {
      owned.push_back(ConsumeRawFile(in));
      r = ImageBuffer{owned.back().empty() ? nullptr : owned.back().data(),
                      static_cast<std::uint32_t>(owned.back().size()),
                      0,
                      0,
                      0,
                      0};
    }
  }

  DataRequestRecord request = head;
  request.images = nullArray ? nullptr : images.data();
  request.imageCount = static_cast<std::int32_t>(count);
  const std::int32_t status =
      in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegral<std::int32_t>() : 0;
  const bool nullRequest = in.ConsumeIntegralInRange(0, 31) == 0;

  host.Clear();
  complete(status, nullRequest ? nullptr : &request);
  const auto events = host.Events();
  VELKOR_FUZZ_CHECK(host.Batches().empty());
  // Nothing one input allocates outlives it: libFuzzer runs a leak check on
  // every input that frees less than it allocated, at many times its cost.
  host.Clear();

  if (nullRequest || (status == VELKOR_OK && kindIndex == 3)) {
    VELKOR_FUZZ_CHECK(events.empty());
    return 0;
  }
  VELKOR_FUZZ_CHECK(events.size() == 1);
  const FakeHost::Event& event = events[0];
  VELKOR_FUZZ_CHECK(event.request == &request);
  if (status != VELKOR_OK) {
    VELKOR_FUZZ_CHECK(event.result == status);
    VELKOR_FUZZ_CHECK(AllZero(event.image));
    return 0;
  }
  VELKOR_FUZZ_CHECK(event.result == VELKOR_OK || event.result == VELKOR_NO_DATA ||
                    event.result == VELKOR_FAILED);
  if (AllZero(event.image)) {
    VELKOR_FUZZ_CHECK(event.result != VELKOR_OK);
    return 0;
  }
  // A filled image: exactly what was asked for.
  const std::uint64_t bytes = std::uint64_t{head.width} * head.height * 3;
  VELKOR_FUZZ_CHECK(event.image.data != nullptr);
  VELKOR_FUZZ_CHECK(event.image.size == bytes);
  VELKOR_FUZZ_CHECK(event.image.width == static_cast<std::int32_t>(head.width));
  VELKOR_FUZZ_CHECK(event.image.height == static_cast<std::int32_t>(head.height));
  VELKOR_FUZZ_CHECK(event.image.bytesPerPixel == 3 && event.image.spare == 0);
  VELKOR_FUZZ_CHECK(event.pixels.size() == bytes);
  VELKOR_FUZZ_CHECK(tiles > 0);
  // Only an aerial image of nothing but the dark colour is reported empty.
  VELKOR_FUZZ_CHECK(event.result == VELKOR_OK ||
                    (event.result == VELKOR_NO_DATA && kindIndex == 0));
  if (event.result == VELKOR_NO_DATA) {
    for (std::size_t i = 0; i + 4 <= event.pixels.size(); i += 4) {
      const std::uint8_t* b = &event.pixels[i];
      const std::uint32_t word = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
      VELKOR_FUZZ_CHECK(word == 0x32000032u || word == 0x00003200u || word == 0x00320000u);
    }
  }
  return 0;
}
