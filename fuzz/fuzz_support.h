#pragma once

// Shared by the fuzz targets: the plug-in's exports are linked in, answered
// by the recording test host, with one layer id per kind registered once.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fuzzer/FuzzedDataProvider.h>

#include "fake_host.h"
#include "grid/tile_span_table.h"
#include "plugin/velkor_data.h"

namespace velkor::fuzz {

// An invariant of the plug-in that an input broke: report it the way a
// sanitizer would, so that libFuzzer keeps the input.
#define VELKOR_FUZZ_CHECK(condition)                                                         \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

inline constexpr std::int32_t kSatId = 1;
inline constexpr std::int32_t kMapId = 2;
inline constexpr std::int32_t kHybridId = -3;
inline constexpr std::int32_t kRegisteredIds[] = {kSatId, kMapId, kHybridId};

// The host, installed and with the three layers registered on first use.
inline testing::FakeHost& Host() {
  static testing::FakeHost* host = [] {
    auto* h = new testing::FakeHost;
    h->Install(&DataSetDownloadCallback, &DataSetEventCallback);
    VELKOR_FUZZ_CHECK(DataInitLayer(u"sat", kSatId));
    VELKOR_FUZZ_CHECK(DataInitLayer(u"map", kMapId));
    VELKOR_FUZZ_CHECK(DataInitLayer(u"hybrid", kHybridId));
    return h;
  }();
  return *host;
}

// A download callback that only notes the batch: its size and the
// completion function, without copying tens of thousands of URLs.
struct BatchNote {
  int calls = 0;
  std::int32_t urlCount = 0;
  OnDownloadCompleteFn completion = nullptr;
};

inline std::int32_t VELKOR_CDECL NoteBatch(DataRequestRecord* request,
                                           OnDownloadCompleteFn completion, void* userData) {
  auto* note = static_cast<BatchNote*>(userData);
  ++note->calls;
  note->urlCount = request->urlCount;
  note->completion = completion;
  return 1;
}

// A double that no coordinate should be: not a number, infinite, the
// largest magnitudes, or any magnitude from a thousand up. Never a plain
// coordinate: ConsumeFloatingPoint over all doubles gives exactly 0 for
// many inputs, and a zero edge spans degrees, with thousands of tiles.
inline double ConsumeWildDouble(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return in.ConsumeBool() ? HUGE_VAL : -HUGE_VAL;
    case 2:
      return in.ConsumeBool() ? std::numeric_limits<double>::max()
                              : std::numeric_limits<double>::lowest();
    default: {
      const double magnitude = std::pow(10.0, in.ConsumeFloatingPointInRange(3.0, 308.0));
      return in.ConsumeBool() ? magnitude : -magnitude;
    }
  }
}

// A double the way hostile hosts send them: a wild one, or one of the zeros
// of odd form (the smallest denormal, negative zero).
inline double ConsumeOddDouble(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 4) != 0) return ConsumeWildDouble(in);
  return in.ConsumeBool() ? std::numeric_limits<double>::denorm_min() : -0.0;
}

// Half the time an odd double, otherwise one near the coverage area.
inline double ConsumeCoordinate(FuzzedDataProvider& in, double low, double high) {
  return in.ConsumeBool() ? ConsumeOddDouble(in) : in.ConsumeFloatingPointInRange(low, high);
}

inline std::int32_t ConsumeZoom(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(-2, 22)
                          : in.ConsumeIntegral<std::int32_t>();
}

// Degrees of latitude one tile edge spans at zoom, as the grid normalises it
// (about 111 km a degree). Spans drawn in these units cover a few tiles at
// every zoom; drawn in degrees they cover thousands at the finest zooms, and
// making those URLs is where all of a fuzzer's time goes.
inline double TileDegrees(std::int32_t zoom) {
  const std::int32_t z = zoom < kMinZoom ? kMinZoom : zoom > kMaxZoom ? kMaxZoom : zoom;
  return TileSpanTable[static_cast<std::size_t>(kMaxZoom - z)] / 111000.0;
}

// The longest tile lists the fuzzers run, for most inputs and for the few
// large ones. Lists are cut by their length, not only by the spans drawn: an
// edge that is not a few tiles from the other (a wild double, a zero) can
// project anywhere, and the corpus keeps such inputs. A list at the cap takes
// about a second under the sanitizers, the fuzzers' time limit; lists that
// long are the end-to-end test's. Requests over the cap have no list at all
// and are still run: the plug-in must refuse them before building one.
inline constexpr std::size_t kMostTiles = 256;
inline constexpr std::size_t kMostTilesLarge = 4096;

inline bool ListToRun(std::size_t tiles, bool large) {
  return tiles <= (large ? kMostTilesLarge : kMostTiles);
}

// Whether this input is one of the few whose request may span tens of tiles
// each way, with lists of thousands. Such a list costs as much as a thousand
// small ones, so the choice is a hash of all the input's bytes rather than a
// byte of it: a mutation of a large input is large again only one time in
// `share`, and large requests stay that share of the executions however many
// of them the corpus keeps.
inline bool LargeInput(const std::uint8_t* data, std::size_t size, std::uint32_t share) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash % share == 0;
}

// The longest span of a large input's request in tiles of its zoom: lists up
// to about kMostTilesLarge.
inline constexpr double kLargeMostTiles = 64.0;

// The far edge of a span that starts at `from`, for tiles of `tile`
// degrees: mostly a few tiles on (or a sixth of that back); one time in
// eight an edge of its own. For a small input that is a wild double, which
// the plug-in must refuse (a zero would be an edge degrees away, with
// thousands of tiles between); for a large one it may lie anywhere, and the
// request may pass the cap.
inline double ConsumeFarEdge(FuzzedDataProvider& in, double from, double tile, bool large,
                             double low, double high) {
  if (in.ConsumeIntegralInRange(0, 7) != 0) {
    const double most = large ? kLargeMostTiles : 6.0;
    return from + tile * in.ConsumeFloatingPointInRange(-most / 6, most);
  }
  return large ? ConsumeCoordinate(in, low, high) : ConsumeWildDouble(in);
}

}  // namespace velkor::fuzz
