/*
 * Feeds raw query strings to QueryParams::Parse and checks what Find and Has then report, or, for
 * bad input, that Parse returns false with a telling error. Accepted queries have a test each;
 * rejected ones are rows run through one parameterised test, so another bad query needs only
 * another row.
 */
#include "serve/wms/query_params.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velkor::serve {
namespace {

TEST(QueryParams, NamesInAnyCaseAndValuesDecoded) {
  QueryParams params;
  std::string error;
  // An empty value is kept as an empty string, while the empty pairs left by the trailing && are
  // skipped without an error.
  ASSERT_TRUE(
      QueryParams::Parse("service=WMS&ReQuEsT=GetMap&bbox=1%2C2,3%2c4&styles=&format=image%2Fpng"
                         "&x=a+b&&",
                         params, error))
      << error;
  ASSERT_NE(params.Find("SERVICE"), nullptr);
  EXPECT_EQ(*params.Find("REQUEST"), "GetMap");
  EXPECT_EQ(*params.Find("BBOX"), "1,2,3,4");
  EXPECT_EQ(*params.Find("STYLES"), "");
  EXPECT_EQ(*params.Find("FORMAT"), "image/png");
  EXPECT_EQ(*params.Find("X"), "a b");
  EXPECT_EQ(params.Find("service"), nullptr);  // lookups use the upper-case name
  EXPECT_FALSE(params.Has("LAYERS"));
}

TEST(QueryParams, EncodedNameMatchesPlainName) {
  QueryParams params;
  std::string error;
  // %4c%41 decodes to lA, so the name must be decoded before it is upper-cased.
  ASSERT_TRUE(QueryParams::Parse("%4c%41YERS=sat", params, error)) << error;
  EXPECT_EQ(*params.Find("LAYERS"), "sat");
}

TEST(QueryParams, RepeatedNameWithSameValueIsHarmless) {
  QueryParams params;
  std::string error;
  ASSERT_TRUE(QueryParams::Parse("LAYERS=sat&layers=sat", params, error)) << error;
  EXPECT_EQ(*params.Find("LAYERS"), "sat");
}

struct BadQuery {
  const char* query;
  const char* reason;  // part of the error
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row readably when a
// case fails.
void PrintTo(const BadQuery& c, std::ostream* os) { *os << c.query << " (" << c.reason << ")"; }

class QueryParamsRejects : public testing::TestWithParam<BadQuery> {};

TEST_P(QueryParamsRejects, WithReason) {
  QueryParams params;
  std::string error;
  EXPECT_FALSE(QueryParams::Parse(GetParam().query, params, error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// The escapes for CR, LF and NUL are plain text until decoded, so the control check has to see the
// decoded value.
INSTANTIATE_TEST_SUITE_P(Cases, QueryParamsRejects,
                         testing::Values(BadQuery{"LAYERS=sat&LAYERS=map", "twice"},
                                         BadQuery{"layers=sat&LAYERS=map", "twice"},
                                         BadQuery{"BBOX=1%2", "'%'"}, BadQuery{"BBOX=%zz", "'%'"},
                                         BadQuery{"BBOX=%", "'%'"},
                                         BadQuery{"LAYERS=sat%0d%0aX: y", "control"},
                                         BadQuery{"LAYERS=sat%00", "control"}));

}  // namespace
}  // namespace velkor::serve
