// Entity tags and If-None-Match by RFC 9110's rules.
#include "serve/ops/entity_tag.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velkor::serve {
namespace {

TEST(EntityTag, IsStrongQuotedAndFollowsEveryByte) {
  const std::string a = StrongEntityTag("image bytes");
  EXPECT_EQ(a.size(), 34u);
  EXPECT_EQ(a.front(), '"');
  EXPECT_EQ(a.back(), '"');
  EXPECT_EQ(a, StrongEntityTag("image bytes"));
  EXPECT_NE(a, StrongEntityTag("image byteS"));
  EXPECT_NE(StrongEntityTag(""), StrongEntityTag(std::string(1, '\0')));
}

struct NoneMatchCase {
  const char* field;
  bool hits;
};

void PrintTo(const NoneMatchCase& c, std::ostream* os) {
  *os << "If-None-Match: " << c.field << (c.hits ? " (hits)" : " (misses)");
}

class IfNoneMatch : public testing::TestWithParam<NoneMatchCase> {};

constexpr char kTag[] = "\"0123abcd\"";

TEST_P(IfNoneMatch, MatchesByTheWeakComparisonAndIgnoresWhatIsNoList) {
  EXPECT_EQ(IfNoneMatchHits(GetParam().field, kTag), GetParam().hits) << GetParam().field;
}

INSTANTIATE_TEST_SUITE_P(
    Rfc9110, IfNoneMatch,
    testing::Values(
        // Plain matches, weak prefixes, lists, spaces and empty elements.
        NoneMatchCase{"\"0123abcd\"", true}, NoneMatchCase{"W/\"0123abcd\"", true},
        NoneMatchCase{"\"other\", \"0123abcd\"", true},
        NoneMatchCase{"  \"x\" ,W/\"0123abcd\" , ", true}, NoneMatchCase{",,\"0123abcd\",,", true},
        NoneMatchCase{"*", true}, NoneMatchCase{" * ", true},
        // Other tags, near misses.
        NoneMatchCase{"\"0123abcD\"", false}, NoneMatchCase{"\"0123abcd \"", false},
        NoneMatchCase{"\"\"", false}, NoneMatchCase{"\"x\", \"y\"", false},
        // Malformed: no quotes, a lower-case w/, a quote inside, a star in a
        // list, text after a tag, an open quote, nothing at all.
        NoneMatchCase{"0123abcd", false}, NoneMatchCase{"w/\"0123abcd\"", false},
        NoneMatchCase{"\"0123\"abcd\"", false}, NoneMatchCase{"*, \"0123abcd\"", false},
        NoneMatchCase{"\"0123abcd\" junk", false}, NoneMatchCase{"\"0123abcd\" \"x\"", false},
        NoneMatchCase{"\"0123abcd", false}, NoneMatchCase{"W/", false}, NoneMatchCase{"", false},
        NoneMatchCase{" , ", false}, NoneMatchCase{"\"0123abcd\"\x7f", false},
        // A malformed element anywhere voids the whole field.
        NoneMatchCase{"\"0123abcd\", bad", false}));

TEST(IfNoneMatchLists, ManyTagsAreReadToTheEnd) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "\"t" + std::to_string(i) + "\", ";
  EXPECT_FALSE(IfNoneMatchHits(many, kTag));
  EXPECT_TRUE(IfNoneMatchHits(many + kTag, kTag));
  EXPECT_FALSE(IfNoneMatchHits(many + kTag + ", \"unclosed", kTag));
}

}  // namespace
}  // namespace velkor::serve
