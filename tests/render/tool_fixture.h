// What the tests of the tool share: a small request, its arguments for the
// synthetic source or the loopback tile server, and reading the files back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/codecs/image.h"
#include "temp_dir.h"
#include "tile_server.h"

namespace velkor::render::test {

// A small corner of the sample area: 3 x 3 tiles at zoom 14, no special area.
constexpr const char* kBbox = "5.50,52.35,5.56,52.39";
constexpr const char* kSize = "64x48";

// The whole file; empty if it cannot be read.
host::Bytes ReadAll(const std::filesystem::path& path);

// The PNG's pixels; width 0 if it is no PNG.
host::DecodedImage ReadPng(const std::filesystem::path& path);

class ToolTest : public ::testing::Test {
 protected:
  // --layer, --bbox, --size, --zoom 14 and --out in the test's folder.
  std::vector<std::string> Args(const std::string& layer, const std::string& out,
                                const std::vector<std::string>& more = {},
                                const std::string& bbox = kBbox) const;

  // --source http to server, in front of more. Four transfers at once, as a
  // polite client would.
  static std::vector<std::string> Http(const host::test::TileServer& server,
                                       std::vector<std::string> more = {});

  host::test::TempDir dir_;
};

}  // namespace velkor::render::test
