#include "host/codecs/zlib_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/codecs/image.h"
#include "noise_bytes.h"

namespace velkor::host {
namespace {

// Small residuals around zero with runs now and then, as filtered image rows
// are: what the codes made from a sample must fit.
Bytes Residuals(std::size_t size) {
  Bytes bytes = NoiseBytes(size, 7);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = (i / 4096) % 5 == 0 ? static_cast<std::uint8_t>(i / 4096)
                                   : static_cast<std::uint8_t>((bytes[i] % 9) - 4);
  }
  return bytes;
}

Bytes Inflated(const DeflatedBytes& packed, std::size_t expected) {
  Bytes out(expected + 1);
  uLongf size = out.size();
  if (uncompress(out.data(), &size, packed.bytes.get(), packed.size) != Z_OK) return {};
  out.resize(size);
  return out;
}

// A sentence again and again, to at least size bytes: matches everywhere.
Bytes RepeatedText(std::size_t size) {
  const std::string text = "placeholder tiles are painted white; ";
  Bytes repeated;
  while (repeated.size() < size) repeated.insert(repeated.end(), text.begin(), text.end());
  return repeated;
}

Bytes StreamOf(const DeflatedBytes& packed) {
  return Bytes(packed.bytes.get(), packed.bytes.get() + packed.size);
}

// Every level's stream, and the fastest level's on each side of where it
// counts the whole buffer rather than a sample and where its samples stop
// growing: zlib inflates it to the input, and the same bytes give the same
// stream again, from a buffer kept from a larger one, and from a thread
// whose deflate state is new.
TEST(DeflateZlib, InflatesToItsInputAndGivesOneStreamForOneInput) {
  const Bytes repeated = RepeatedText(300000);
  const struct {
    const char* name;
    Bytes bytes;
  } inputs[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"noise counted whole", NoiseBytes(4 * 16 * 1024, 1)},
      {"noise sampled", NoiseBytes(4 * 16 * 1024 + 1, 2)},
      {"residuals, a map's worth", Residuals(786944)},
      {"residuals, more than the samples cover", Residuals(9 * 1024 * 1024)},
      {"repeated text", repeated},
      // A blank tile's bytes, which ISA-L writes by a path of their own.
      {"white", Bytes(200000, 0xFF)},
      {"zeros then text",
       [&] {
         Bytes b(100000 + repeated.size(), 0);
         std::copy(repeated.begin(), repeated.end(), b.begin() + 100000);
         return b;
       }()},
  };
  for (const int level : {1, 0, 6}) {
    DeflatedBytes kept;
    for (const auto& input : inputs) {
      SCOPED_TRACE(std::string(input.name) + ", level " + std::to_string(level));
      DeflatedBytes first;
      ASSERT_TRUE(DeflateZlib(input.bytes.data(), input.bytes.size(), level, first));
      EXPECT_EQ(Inflated(first, input.bytes.size()), input.bytes);

      ASSERT_TRUE(DeflateZlib(input.bytes.data(), input.bytes.size(), level, kept));
      EXPECT_EQ(StreamOf(kept), StreamOf(first));
      DeflatedBytes elsewhere;
      bool deflated = false;
      std::thread([&] {
        deflated = DeflateZlib(input.bytes.data(), input.bytes.size(), level, elsewhere);
      }).join();
      ASSERT_TRUE(deflated);
      EXPECT_EQ(StreamOf(elsewhere), StreamOf(first));
    }
  }
}

// The fastest level still compresses: codes from a sample that missed the
// matches' lengths would leave a repeated text nearly its size, and codes
// that do not fit small residuals would leave them near a byte each.
TEST(DeflateZlib, FastestLevelCompresses) {
  const Bytes repeated = RepeatedText(1000000);
  DeflatedBytes packed;
  ASSERT_TRUE(DeflateZlib(repeated.data(), repeated.size(), 1, packed));
  EXPECT_LT(packed.size, repeated.size() / 50);

  const Bytes residuals = Residuals(786944);
  ASSERT_TRUE(DeflateZlib(residuals.data(), residuals.size(), 1, packed));
  EXPECT_LT(packed.size, residuals.size() / 2);
}

TEST(DeflateZlib, RefusesALevelOutOfRange) {
  const Bytes bytes(100, 1);
  DeflatedBytes packed;
  EXPECT_FALSE(DeflateZlib(bytes.data(), bytes.size(), -1, packed));
  EXPECT_FALSE(DeflateZlib(bytes.data(), bytes.size(), kMaxDeflateLevel + 1, packed));
}

}  // namespace
}  // namespace velkor::host
