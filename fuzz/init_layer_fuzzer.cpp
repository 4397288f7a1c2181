// DataInitLayer with arbitrary UTF-16 names (embedded zero units end them,
// as they end any C string) and ids, and now and then a null name.
//
// Invariants: the answer is true exactly for the names that lower-case (A-Z
// only) to "sat", "map" or "hybrid"; afterwards a request on the id reaches
// the layer of that kind, and after false the id keeps the layer it had, or
// stays unregistered. The expected registry is kept alongside, across inputs.
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using velkor::fuzz::Host;

// The kind's character in the tile URLs; 0 for a name no layer serves.
char16_t ExpectedKind(const std::u16string& name) {
  std::u16string lower = name;
  for (char16_t& unit : lower) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  if (lower == u"sat") return u'1';
  if (lower == u"map") return u'0';
  if (lower == u"hybrid") return u'2';
  return 0;
}

// Which kind a request on id reaches: the "&s=" character of its first URL,
// or 0 if DataRequest answers -3.
char16_t KindBehind(std::int32_t id) {
  velkor::testing::FakeHost& host = Host();
  DataRequestRecord probe{};
  probe.layerId = id;
  probe.zoom = 15;
  probe.west = 14.40, probe.east = 14.41, probe.south = 50.05, probe.north = 50.055;
  host.Clear();
  const std::int32_t code = DataRequest(&probe);
  if (code == VELKOR_FAILED) return 0;
  VELKOR_FUZZ_CHECK(code == VELKOR_URLS_READY);
  const auto batches = host.Batches();
  VELKOR_FUZZ_CHECK(batches.size() == 1 && !batches[0].urls.empty());
  const std::u16string& url = batches[0].urls[0];
  const std::size_t at = url.find(u"&s=");
  VELKOR_FUZZ_CHECK(at != std::u16string::npos && at + 3 < url.size());
  // Nothing one input allocates outlives it: libFuzzer runs a leak check on
  // every input that frees less than it allocated, at many times its cost.
  host.Clear();
  return url[at + 3];
}

std::map<std::int32_t, char16_t>& Registry() {
  static auto* registry = new std::map<std::int32_t, char16_t>{
      {velkor::fuzz::kSatId, u'1'}, {velkor::fuzz::kMapId, u'0'}, {velkor::fuzz::kHybridId, u'2'}};
  return *registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Host();
  FuzzedDataProvider in(data, size);
  // A handful of ids, so that inputs meet ids that earlier ones registered;
  // the extremes of int32 too.
  std::int32_t id = in.ConsumeIntegralInRange<std::int32_t>(-8, 8);
  if (in.ConsumeIntegralInRange(0, 7) == 0) id = in.ConsumeBool() ? INT32_MIN : INT32_MAX;
  const bool nullName = in.ConsumeIntegralInRange(0, 63) == 0;

  // The rest of the input is the name, two bytes a unit, little-endian,
  // zero-terminated here whatever it holds.
  const std::vector<std::uint8_t> bytes = in.ConsumeRemainingBytes<std::uint8_t>();
  std::vector<char16_t> units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  units.push_back(0);
  const std::u16string name(units.data());  // up to the first zero unit

  const bool ok = DataInitLayer(nullName ? nullptr : units.data(), id);
  const char16_t kind = nullName ? 0 : ExpectedKind(name);
  VELKOR_FUZZ_CHECK(ok == (kind != 0));
  if (ok) Registry()[id] = kind;

  const auto known = Registry().find(id);
  VELKOR_FUZZ_CHECK(KindBehind(id) == (known == Registry().end() ? 0 : known->second));
  return 0;
}
