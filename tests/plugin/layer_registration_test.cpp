// Registration of layers by kind name: lower-casing, one layer per name,
// ids pointed at layers, and deletion at unload.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "fake_host.h"
#include "fake_layer.h"
#include "request_head.h"
#include "plugin/kind_name.h"
#include "plugin/layer_factory.h"
#include "plugin/plugin_state.h"
#include "plugin/velkor_data.h"

namespace velkor::testing {
namespace {

using Names = std::vector<std::u16string>;

// Central Europe, well inside the provider's coverage.
DataRequestRecord Head(std::int32_t layerId) {
  return RequestHead(layerId, 12, 16, 16, {15.0, 50.0, 15.01, 50.01});
}

// Fills the completion argument of Request; the tests here look only at the URLs and the result,
// and complete nothing.
void VELKOR_CDECL IgnoreCompletion(std::int32_t, DataRequestRecord*) {}

// The URLs a state hands to its host for one request to layerId; empty
// when the request was not served.
Names UrlsFor(PluginState& state, std::int32_t layerId) {
  FakeHost host;
  state.SetDownloadCallback(&FakeHost::OnDownload, &host);
  const DataRequestRecord request = Head(layerId);
  const std::int32_t result = state.Request(&request, &IgnoreCompletion);
  // The state outlives this function's host, so the pointer to it must be withdrawn before host is
  // destroyed.
  state.SetDownloadCallback(nullptr, nullptr);
  const auto batches = host.Batches();
  // A refused request and a wrong number of batches both become an empty list, which fails any
  // comparison with an expected URL.
  if (result != VELKOR_URLS_READY || batches.size() != 1) return {};
  return batches[0].urls;
}

struct LowerCaseCase {
  const char* label;  // the test's name
  const char16_t* name;
  const char16_t* lower;
};

// googletest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const LowerCaseCase& c, std::ostream* out) { *out << c.label; }

class LowerCaseKindNameTest : public ::testing::TestWithParam<LowerCaseCase> {};

TEST_P(LowerCaseKindNameTest, LowersUnitByUnit) {
  EXPECT_EQ(LowerCaseKindName(GetParam().name), GetParam().lower);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// or underscores. The characters @ and [ stand directly before A and after Z, and ` and { directly
// before a and after z, so a range check that is off by one at either end changes them.
INSTANTIATE_TEST_SUITE_P(
    Names, LowerCaseKindNameTest,
    ::testing::Values(
        LowerCaseCase{"Capitals", u"SAT", u"sat"}, LowerCaseCase{"MixedCase", u"HyBrId", u"hybrid"},
        LowerCaseCase{"AlreadyLower", u"map", u"map"}, LowerCaseCase{"Empty", u"", u""},
        LowerCaseCase{"NeighboursOfTheLettersStay", u"@[`{09 _", u"@[`{09 _"},
        // tolower of the C locale knows no other letters.
        LowerCaseCase{"Latin1LettersStay", u"\u00C4\u00DE\u00FF", u"\u00C4\u00DE\u00FF"},
        // 0x141 has the low byte of 'A': not truncated to a byte first.
        LowerCaseCase{"AboveByteWithLetterLowByte", u"S\u0141T", u"s\u0141t"},
        LowerCaseCase{"AboveByteWithZeroLowByte", u"S\u0100T", u"s\u0100t"},
        LowerCaseCase{"FullWidthCapitalsStay", u"\uFF33\uFF21\uFF34", u"\uFF33\uFF21\uFF34"},
        LowerCaseCase{"SurrogatePairsStay", u"\U0001F5FAsat", u"\U0001F5FAsat"}),
    [](const ::testing::TestParamInfo<LowerCaseCase>& info) { return info.param.label; });

TEST(LayerFactoryTest, OneLayerPerNameAndNoTraceOfARejectedOne) {
  // Declared before the factory so that it is destroyed after it: each fake layer writes its name
  // into the script from its destructor. The tests below keep the same order with PluginState.
  LayerScript script;
  LayerFactory factory(MakerFor(script));
  DataSrcLayer* const sat = factory.GetOrCreate(u"sat");
  ASSERT_NE(sat, nullptr);
  EXPECT_EQ(factory.GetOrCreate(u"sat"), sat);
  EXPECT_EQ(factory.GetOrCreate(u"road"), nullptr);
  EXPECT_EQ(script.deletions, Names{u"road"});  // at once, not at unload
  // A refusal is not remembered: the name gets a fresh layer and a fresh Init each time. That
  // makes three layers in all, one for sat and two for road.
  EXPECT_EQ(factory.GetOrCreate(u"road"), nullptr);
  EXPECT_EQ(script.inits, (Names{u"sat", u"road", u"road"}));
  EXPECT_EQ(script.layersMade, 3);
}

TEST(LayerRegistration, CapitalsAndLowerCaseShareOneLayerInitedOnce) {
  LayerScript script;
  PluginState state(MakerFor(script));
  EXPECT_TRUE(state.InitLayer(LowerCaseKindName(u"SAT"), 5));
  EXPECT_TRUE(state.InitLayer(LowerCaseKindName(u"sat"), 6));
  // The URLs below carry only the kind name and could not tell two sat layers apart; this count
  // shows that both ids share one.
  EXPECT_EQ(script.layersMade, 1);
  EXPECT_EQ(script.inits, Names{u"sat"});
  EXPECT_EQ(UrlsFor(state, 5), Names{KindUrl(u"sat")});
  EXPECT_EQ(UrlsFor(state, 6), Names{KindUrl(u"sat")});
}

TEST(LayerRegistration, IdsArePointedAtNewLayersButKeptOnARejectedName) {
  LayerScript script;
  PluginState state(MakerFor(script));
  ASSERT_TRUE(state.InitLayer(u"sat", 5));
  ASSERT_TRUE(state.InitLayer(u"sat", 6));

  EXPECT_TRUE(state.InitLayer(u"map", 5));
  EXPECT_EQ(UrlsFor(state, 5), Names{KindUrl(u"map")});
  // Moving id 5 to map must not drag along id 6, which was registered on the same sat layer.
  EXPECT_EQ(UrlsFor(state, 6), Names{KindUrl(u"sat")});

  EXPECT_FALSE(state.InitLayer(u"road", 5));
  EXPECT_EQ(UrlsFor(state, 5), Names{KindUrl(u"map")});

  // Unlike id 5, id 7 has no earlier layer to fall back on, so the refused name must leave it
  // unknown.
  EXPECT_FALSE(state.InitLayer(u"road", 7));
  FakeHost host;
  // UrlsFor would turn the failure into an empty list, so the request is made by hand to check its
  // exact code and that the host was not called.
  state.SetDownloadCallback(&FakeHost::OnDownload, &host);
  const DataRequestRecord request = Head(7);
  EXPECT_EQ(state.Request(&request, &IgnoreCompletion), VELKOR_FAILED);
  EXPECT_TRUE(host.Batches().empty());
}

TEST(LayerRegistration, AnyIdRegisters) {
  const struct {
    std::int32_t id;
    const char16_t* name;
  } registrations[] = {{0, u"zero"},
                       {-1, u"minus one"},
                       {-5, u"minus five"},
                       {std::numeric_limits<std::int32_t>::min(), u"lowest"},
                       {std::numeric_limits<std::int32_t>::max(), u"highest"}};
  LayerScript script;
  PluginState state(MakerFor(script));
  // All ids are registered before the first request, so if two of them were taken for the same
  // one, the later name would show up in the earlier one's URL.
  for (const auto& r : registrations) EXPECT_TRUE(state.InitLayer(r.name, r.id));
  for (const auto& r : registrations) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(UrlsFor(state, r.id), Names{KindUrl(r.name)});
  }
}

// The twelve registrations use nine different names. One of them, road, is refused, so eight
// layers remain to be deleted, however many ids point at each.
TEST(LayerRegistration, UnloadDeletesEveryLayerOnceInAscendingNameOrder) {
  LayerScript script;
  {
    // The inner scope ends the state's life before the script's, so that the deletions made at
    // unload can be checked afterwards.
    PluginState state(MakerFor(script));
    // Out of order, several ids on one layer, one id moved, one name refused.
    const struct {
      const char16_t* name;
      std::int32_t id;
    } registrations[] = {{u"sat", 1}, {u"map", 2},    {u"sat", 3},     {u"hybrid", 4},
                         {u"z", 5},   {u"\u00e9", 6}, {u"hybrid", -1}, {u"a", 0},
                         {u"map", 1}, {u"road", 9},   {u"b", 7},       {u"\uFF41", 8}};
    for (const auto& r : registrations) state.InitLayer(r.name, r.id);
    // Only the refused layer is gone so far; moving id 1 from sat to map deleted nothing.
    EXPECT_EQ(script.deletions, Names{u"road"});
    // Cleared so that the list checked below holds only what the unload deletes.
    script.deletions.clear();
  }
  // Plain order of the 16-bit units.
  EXPECT_EQ(script.deletions,
            (Names{u"a", u"b", u"hybrid", u"map", u"sat", u"z", u"\u00e9", u"\uFF41"}));
}

// The library's own state and layers, through the export.
TEST(DataInitLayerExport, AnswersForTheProvidersKindNames) {
  struct Case {
    const char16_t* name;
    bool expected;
  };
  // The export lowers the case itself, so SAT is accepted, but it does not trim or match prefixes:
  // sat with a space at either end, sa and satellite are all refused.
  const Case cases[] = {
      {u"sat", true},       {u"map", true},       {u"hybrid", true},    {u"SAT", true},
      {u"Map", true},       {u"HYBRID", true},    {u"road", false},     {u"", false},
      {u"sa", false},       {u"sat ", false},     {u" sat", false},     {u"satellite", false},
      {u"S\u0141T", false}, {u"S\u0100T", false}, {u"\uFF33AT", false},
  };
  // Each case gets an id of its own, 100 to 114, so none of them repoints the id of another.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(cases)); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    EXPECT_EQ(DataInitLayer(cases[i].name, 100 + i), cases[i].expected);
  }
  // A null name is answered like an unknown one.
  EXPECT_FALSE(DataInitLayer(nullptr, 1));
}

TEST(DataInitLayerExport, ProviderLayersAreRepointedByKind) {
  // Built without a maker, the state uses the provider's real layers instead of fakes, so the kind
  // has to be read from the URL.
  PluginState state;
  ASSERT_TRUE(state.InitLayer(LowerCaseKindName(u"SAT"), 5));
  ASSERT_TRUE(state.InitLayer(u"sat", 6));
  // Cuts the kind out of the first URL: from an ending such as &z=256&s=1&l=1 it takes four units
  // starting at &s=, which gives &s=1 for sat; map gives &s=0. A URL without that part is returned
  // whole, so that a failure message shows it.
  const auto kindOf = [&](std::int32_t id) {
    const Names urls = UrlsFor(state, id);
    if (urls.empty()) return std::u16string(u"(none)");
    const std::size_t at = urls[0].find(u"&s=");
    return at == std::u16string::npos ? urls[0] : urls[0].substr(at, 4);
  };
  EXPECT_EQ(kindOf(5), u"&s=1");
  ASSERT_TRUE(state.InitLayer(u"map", 5));
  EXPECT_EQ(kindOf(5), u"&s=0");
  EXPECT_EQ(kindOf(6), u"&s=1");
  // The real layer refuses road as the fake one does, and id 5 stays on map.
  EXPECT_FALSE(state.InitLayer(u"road", 5));
  EXPECT_EQ(kindOf(5), u"&s=0");
}

}  // namespace
}  // namespace velkor::testing
