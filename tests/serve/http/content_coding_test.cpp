// Which Accept-Encoding fields get gzip, and the gzip itself read back.
#include "serve/http/content_coding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace velkor::serve {
namespace {

// Runs AcceptsGzip over a table of Accept-Encoding fields, one test per AcceptCase, then checks
// Gzip by inflating its output with zlib and comparing the result with the input. The closing
// checks cover which media types count as compressible.
struct AcceptCase {
  const char* field;
  bool gzip;
};

class AcceptEncoding : public testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptEncoding, GzipOnlyWhereTheClientTakesIt) {
  EXPECT_EQ(AcceptsGzip(GetParam().field), GetParam().gzip) << GetParam().field;
}

// A gzip entry overrides the star in either order, so "*, gzip;q=0" gives false. Any weight above
// zero is enough, even 0.001, while 2, -1 and abc rule gzip out. Empty list items are skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptEncoding,
    testing::Values(AcceptCase{"", false}, AcceptCase{"gzip", true},
                    AcceptCase{"gzip, deflate, br", true}, AcceptCase{"GZIP", true},
                    AcceptCase{"x-gzip", true}, AcceptCase{"identity", false},
                    AcceptCase{"deflate, br", false}, AcceptCase{"gzip;q=0", false},
                    AcceptCase{"gzip; q=0.000, identity", false}, AcceptCase{"gzip;q=0.5", true},
                    AcceptCase{"gzip;q=0.001", true}, AcceptCase{"*", true},
                    AcceptCase{"*;q=0", false}, AcceptCase{"*, gzip;q=0", false},
                    AcceptCase{"gzip;q=0, *", false}, AcceptCase{"gzipped", false},
                    AcceptCase{"gzip;q=2", false}, AcceptCase{"gzip;q=-1", false},
                    AcceptCase{"gzip;q=abc", false}, AcceptCase{" , ,gzip , ", true}));

TEST(Gzip, ReadsBackAsTheBytesAndIsTheSameEachTime) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<Layer>" + std::to_string(i) + "</Layer>\n";
  const std::string packed = Gzip(text);
  EXPECT_EQ(packed, Gzip(text));  // a strong tag may name it
  ASSERT_LT(packed.size(), text.size());
  z_stream z{};
  // 15 is the largest window size; adding 16 makes zlib accept only the gzip wrapper, not its own
  // format.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // The 16 spare bytes let output that runs too long show up as a mismatch.
  std::string out(text.size() + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END comes only after the gzip trailer's checksum and length agree with the output.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // avail_out now holds the unused space, so this keeps just the bytes written.
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  EXPECT_EQ(out, text);
  EXPECT_TRUE(CompressibleMediaType("text/xml"));
  EXPECT_TRUE(CompressibleMediaType("application/vnd.ogc.se_xml"));
  EXPECT_TRUE(CompressibleMediaType("text/plain; charset=utf-8"));
  EXPECT_FALSE(CompressibleMediaType("image/png"));
  EXPECT_FALSE(CompressibleMediaType("image/jpeg"));
}

}  // namespace
}  // namespace velkor::serve
