// DataRequest with arbitrary request heads: zooms, bounds (NaN, infinite,
// huge), ids; a host that accepts, refuses or is not there. Mostly a few
// tiles, now and then thousands or past the tile cap; longer lists than
// ListToRun allows are not run.
//
// Invariants: the code is one of 1, -1, -2, -3 and the one the checks' order
// gives; the host's record (a bare 64-byte head) is never written or read
// past; a batch reaches the host exactly when the code is 1 or the host
// refused it, with one well-formed URL per tile of the grid's own tile list.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

bool WellFormed(std::u16string_view url, std::u16string_view tail) {
  return url.substr(0, 7) == u"http://" && url.find(u"/?x1=") != url.npos &&
         url.find(u"&y1=") != url.npos && url.find(u"&z=") != url.npos &&
         url.size() > tail.size() && url.substr(url.size() - tail.size()) == tail;
}

// What the download callback saw; the URLs are checked there, in place,
// while they are valid, so that a batch of 65536 URLs is never copied.
struct Seen {
  int calls = 0;
  DataRequestRecord request{};
  OnDownloadCompleteFn completion = nullptr;
  const velkor::CoordTransform* grid = nullptr;
  const velkor::TileList* tiles = nullptr;
  std::u16string tail;
  std::int32_t answer = 1;
};

std::int32_t VELKOR_CDECL OnDownload(DataRequestRecord* request, OnDownloadCompleteFn completion,
                                     void* userData) {
  auto* seen = static_cast<Seen*>(userData);
  ++seen->calls;
  seen->request = *request;
  seen->completion = completion;
  const velkor::TileList& tiles = *seen->tiles;
  VELKOR_FUZZ_CHECK(request->urlArray != nullptr);
  VELKOR_FUZZ_CHECK(request->urlCount == static_cast<std::int32_t>(tiles.size()));
  // Every URL starts as a URL; the full form, and equality with the grid's
  // own URL, for every one of a small list and about a thousand spread over
  // a large one, first and last included: a capped batch stays well inside
  // the time limit.
  const std::size_t stride = tiles.size() / 1024 + 1;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const char16_t* url = request->urlArray[i];
    VELKOR_FUZZ_CHECK(url != nullptr && url[0] == u'h');
    if (i % stride == 0 || i + 1 == tiles.size()) {
      VELKOR_FUZZ_CHECK(WellFormed(url, seen->tail));
      VELKOR_FUZZ_CHECK(url == seen->grid->GetTileUrl(tiles[i]));
    }
  }
  return seen->answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Host();  // the layers
  FuzzedDataProvider in(data, size);

  DataRequestRecord head{};
  head.zoom = velkor::fuzz::ConsumeZoom(in);
  in.ConsumeData(head.hostWords, sizeof head.hostWords);
  head.layerId = in.ConsumeBool() ? velkor::fuzz::kRegisteredIds[in.ConsumeIntegralInRange(0, 2)]
                                  : in.ConsumeIntegral<std::int32_t>();
  head.width = in.ConsumeIntegral<std::uint32_t>();
  head.height = in.ConsumeIntegral<std::uint32_t>();
  // Mostly around the coverage area and a few tiles of the request's zoom
  // wide, whatever that zoom; one input in 512 thousands of tiles, or past
  // the tile cap.
  const bool large = velkor::fuzz::LargeInput(data, size, 512);
  const double tile = velkor::fuzz::TileDegrees(head.zoom);
  head.west = velkor::fuzz::ConsumeCoordinate(in, -10.0, 40.0);
  head.south = velkor::fuzz::ConsumeCoordinate(in, 30.0, 75.0);
  head.east = velkor::fuzz::ConsumeFarEdge(in, head.west, tile, large, -10.0, 40.0);
  head.north = velkor::fuzz::ConsumeFarEdge(in, head.south, tile, large, 30.0, 75.0);
  const bool nullRequest = in.ConsumeIntegralInRange(0, 31) == 0;
  const bool noCallback = in.ConsumeIntegralInRange(0, 15) == 0;

  // The grid's own answer for this head, for the callback to compare with.
  const velkor::LayerKind kind = KindOf(head.layerId);
  const velkor::VelkorCoordTransform grid(kind == velkor::LayerKind::None ? velkor::LayerKind::Map
                                                                          : kind);
  velkor::TileList tiles;
  grid.GetTiles(velkor::RequestBounds(head), head.zoom, tiles);
  VELKOR_FUZZ_CHECK(static_cast<std::int64_t>(tiles.size()) <= velkor::kMaxTilesPerRequest);
  if (!velkor::fuzz::ListToRun(tiles.size(), large)) return 0;

  Seen seen;
  seen.grid = &grid;
  seen.tiles = &tiles;
  seen.tail = std::u16string(u"&s=") + KindCharacter(kind) + u"&l=1";
  seen.answer = in.ConsumeIntegralInRange(0, 7) == 0 ? 0 : in.ConsumeIntegral<std::int32_t>() | 1;

  // Exactly the head: reading past it is a heap overflow.
  constexpr std::size_t kHeadBytes = offsetof(DataRequestRecord, urlArray);
  const auto bare = std::make_unique<unsigned char[]>(kHeadBytes);
  std::memcpy(bare.get(), &head, kHeadBytes);
  const auto* request = reinterpret_cast<const DataRequestRecord*>(bare.get());

  DataSetDownloadCallback(noCallback ? nullptr : &OnDownload, &seen);
  const std::int32_t code = DataRequest(nullRequest ? nullptr : request);
  DataSetDownloadCallback(nullptr, nullptr);

  VELKOR_FUZZ_CHECK(std::memcmp(bare.get(), &head, kHeadBytes) == 0);
  if (nullRequest) {
    VELKOR_FUZZ_CHECK(code == VELKOR_NO_DATA && seen.calls == 0);
    return 0;
  }
  if (noCallback) {
    VELKOR_FUZZ_CHECK(code == VELKOR_NOT_SENT && seen.calls == 0);
    return 0;
  }
  if (kind == velkor::LayerKind::None) {
    VELKOR_FUZZ_CHECK(code == VELKOR_FAILED && seen.calls == 0);
    return 0;
  }
  if (code == VELKOR_NO_DATA) {
    VELKOR_FUZZ_CHECK(seen.calls == 0);
    velkor::UrlList urls;
    VELKOR_FUZZ_CHECK(tiles.empty() || !grid.MakeUrls(tiles, urls));
    return 0;
  }
  VELKOR_FUZZ_CHECK(code == (seen.answer == 0 ? VELKOR_NOT_SENT : VELKOR_URLS_READY));
  VELKOR_FUZZ_CHECK(seen.calls == 1);
  VELKOR_FUZZ_CHECK(!tiles.empty());
  VELKOR_FUZZ_CHECK(std::memcmp(&seen.request, &head, kHeadBytes) == 0);
  VELKOR_FUZZ_CHECK(seen.request.extensionWord1 == 1 && seen.request.extensionWord2 == 2);
  VELKOR_FUZZ_CHECK(seen.completion != nullptr);
  return 0;
}
