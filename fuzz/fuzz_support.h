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

// A double the way hostile hosts send them: now and then a special value,
// otherwise near the coverage area or anywhere at all.
inline double ConsumeCoordinate(FuzzedDataProvider& in, double low, double high) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return in.ConsumeBool() ? HUGE_VAL : -HUGE_VAL;
    case 2:
      return in.ConsumeBool() ? std::numeric_limits<double>::max()
                              : std::numeric_limits<double>::lowest();
    case 3:
      return in.ConsumeFloatingPoint<double>();
    case 4:
      return in.ConsumeBool() ? std::numeric_limits<double>::denorm_min() : -0.0;
    default:
      return in.ConsumeFloatingPointInRange(low, high);
  }
}

inline std::int32_t ConsumeZoom(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(-2, 22)
                          : in.ConsumeIntegral<std::int32_t>();
}

}  // namespace velkor::fuzz
