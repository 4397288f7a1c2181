// DataRequest with arbitrary request heads: zooms, bounds (NaN, infinite,
// huge), ids; a host that accepts, refuses or is not there.
//
// Invariants: the code is one of 1, -1, -2, -3 and the one the checks' order
// gives; the host's record (a bare 64-byte head) is never written or read
// past; a batch reaches the host exactly when the code is 1 or the host
// refused it, with one well-formed URL per tile of the grid's own tile list.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "grid/coord_transform.h"
#include "grid/velkor_coord_transform.h"
#include "layers/one_zone_layer.h"

namespace {

using velkor::fuzz::Host;

velkor::LayerKind KindOf(std::int32_t id) {
  switch (id) {
    case velkor::fuzz::kSatId:
      return velkor::LayerKind::Sat;
    case velkor::fuzz::kMapId:
      return velkor::LayerKind::Map;
    case velkor::fuzz::kHybridId:
      return velkor::LayerKind::Hybrid;
    default:
      return velkor::LayerKind::None;
  }
}

char16_t KindCharacter(velkor::LayerKind kind) {
  return kind == velkor::LayerKind::Sat ? u'1' : kind == velkor::LayerKind::Map ? u'0' : u'2';
}

bool WellFormed(const std::u16string& url, velkor::LayerKind kind) {
  const std::u16string tail = std::u16string(u"&s=") + KindCharacter(kind) + u"&l=1";
  return url.rfind(u"http://", 0) == 0 && url.find(u"/?x1=") != std::u16string::npos &&
         url.find(u"&y1=") != std::u16string::npos && url.find(u"&z=") != std::u16string::npos &&
         url.size() > tail.size() && url.compare(url.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velkor::testing::FakeHost& host = Host();
  FuzzedDataProvider in(data, size);

  DataRequestRecord head{};
  head.zoom = velkor::fuzz::ConsumeZoom(in);
  in.ConsumeData(head.hostWords, sizeof head.hostWords);
  head.layerId = in.ConsumeBool() ? velkor::fuzz::kRegisteredIds[in.ConsumeIntegralInRange(0, 2)]
                                  : in.ConsumeIntegral<std::int32_t>();
  head.width = in.ConsumeIntegral<std::uint32_t>();
  head.height = in.ConsumeIntegral<std::uint32_t>();
  // Mostly around the coverage area, a few degrees wide at most.
  head.west = velkor::fuzz::ConsumeCoordinate(in, -10.0, 40.0);
  head.south = velkor::fuzz::ConsumeCoordinate(in, 30.0, 75.0);
  head.east = in.ConsumeBool() ? head.west + in.ConsumeFloatingPointInRange(-0.5, 3.0)
                               : velkor::fuzz::ConsumeCoordinate(in, -10.0, 40.0);
  head.north = in.ConsumeBool() ? head.south + in.ConsumeFloatingPointInRange(-0.5, 3.0)
                                : velkor::fuzz::ConsumeCoordinate(in, 30.0, 75.0);
  const bool nullRequest = in.ConsumeIntegralInRange(0, 31) == 0;
  const bool noCallback = in.ConsumeIntegralInRange(0, 15) == 0;
  host.acceptBatches =
      in.ConsumeIntegralInRange(0, 7) == 0 ? 0 : in.ConsumeIntegral<std::int32_t>() | 1;
  host.Clear();

  // Exactly the head: reading past it is a heap overflow.
  constexpr std::size_t kHeadBytes = offsetof(DataRequestRecord, urlArray);
  const auto bare = std::make_unique<unsigned char[]>(kHeadBytes);
  std::memcpy(bare.get(), &head, kHeadBytes);
  const auto* request = reinterpret_cast<const DataRequestRecord*>(bare.get());

  if (noCallback) DataSetDownloadCallback(nullptr, nullptr);
  const std::int32_t code = DataRequest(nullRequest ? nullptr : request);
  if (noCallback) host.Install(&DataSetDownloadCallback, &DataSetEventCallback);

  VELKOR_FUZZ_CHECK(std::memcmp(bare.get(), &head, kHeadBytes) == 0);
  VELKOR_FUZZ_CHECK(host.Events().empty());
  const auto batches = host.Batches();
  const velkor::LayerKind kind = KindOf(head.layerId);

  if (nullRequest) {
    VELKOR_FUZZ_CHECK(code == -2);
    VELKOR_FUZZ_CHECK(batches.empty());
    return 0;
  }
  if (noCallback) {
    VELKOR_FUZZ_CHECK(code == -1);
    VELKOR_FUZZ_CHECK(batches.empty());
    return 0;
  }
  if (kind == velkor::LayerKind::None) {
    VELKOR_FUZZ_CHECK(code == -3);
    VELKOR_FUZZ_CHECK(batches.empty());
    return 0;
  }

  // The grid's own answer for this head.
  const velkor::VelkorCoordTransform grid(kind);
  velkor::TileList tiles;
  grid.GetTiles(velkor::RequestBounds(head), head.zoom, tiles);
  VELKOR_FUZZ_CHECK(static_cast<std::int64_t>(tiles.size()) <= velkor::kMaxTilesPerRequest);

  if (code == -2) {
    VELKOR_FUZZ_CHECK(batches.empty());
    velkor::UrlList urls;
    VELKOR_FUZZ_CHECK(tiles.empty() || !grid.MakeUrls(tiles, urls));
    return 0;
  }
  VELKOR_FUZZ_CHECK(code == 1 || (code == -1 && host.acceptBatches == 0));
  VELKOR_FUZZ_CHECK(batches.size() == 1);
  const velkor::testing::FakeHost::Batch& batch = batches[0];
  VELKOR_FUZZ_CHECK(std::memcmp(&batch.request, &head, kHeadBytes) == 0);
  VELKOR_FUZZ_CHECK(batch.request.extensionWord1 == 1 && batch.request.extensionWord2 == 2);
  VELKOR_FUZZ_CHECK(batch.completion != nullptr);
  VELKOR_FUZZ_CHECK(!batch.urls.empty());
  VELKOR_FUZZ_CHECK(batch.urls.size() == tiles.size());
  VELKOR_FUZZ_CHECK(batch.request.urlCount == static_cast<std::int32_t>(tiles.size()));
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    VELKOR_FUZZ_CHECK(WellFormed(batch.urls[i], kind));
    VELKOR_FUZZ_CHECK(batch.urls[i] == grid.GetTileUrl(tiles[i]));
  }
  return 0;
}
