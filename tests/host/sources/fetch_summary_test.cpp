// How a batch's missing and failed tiles are counted and told.
#include <gtest/gtest.h>

#include "host/sources/fetch_summary.h"

namespace velkor::host {
namespace {

// Only state and reason are set; every other field keeps its default, so a settled batch is told
// from these two alone.
FetchedTile Tile(TileState state, const char* reason = "") {
  FetchedTile tile;
  tile.state = state;
  tile.reason = reason;
  return tile;
}

// Paired with the tiles by index: the failure at index 2 is what the expected lines call u2.
const std::vector<std::string> kUrls = {"u0", "u1", "u2", "u3", "u4", "u5"};

// One tile here, three missing, two failed. HTTP 204 comes before HTTP 404 but occurs once against
// twice, so listing reasons in order of appearance would fail the tests. Each call builds a new
// batch, since settling can change the states.
std::vector<FetchedTile> Mixed() {
  return {Tile(TileState::Here),
          Tile(TileState::Missing, "HTTP 204"),
          Tile(TileState::Failed, "HTTP 500 (after 4 attempts)"),
          Tile(TileState::Missing, "HTTP 404"),
          Tile(TileState::Failed, "timed out"),
          Tile(TileState::Missing, "HTTP 404")};
}

TEST(FetchSummary, FailuresEndTheBatchNamingTheFirstInUrlOrder) {
  std::vector<FetchedTile> tiles = Mixed();
  const FetchSummary s = SettleTiles(kUrls, tiles, false);
  EXPECT_TRUE(Failed(s));
  EXPECT_EQ(s.failed, 2u);
  EXPECT_EQ(s.missing, 3u);
  // The library's words: a tool adds its own hint.
  EXPECT_EQ(FailureLine(s), "2 of 6 tiles failed, the first u2: HTTP 500 (after 4 attempts)");
  EXPECT_EQ(tiles[2].state, TileState::Failed);
  // The most common reason first.
  EXPECT_EQ(MissingLine(s), "3 of 6 tiles are missing (HTTP 404: 2, HTTP 204: 1)");
}

TEST(FetchSummary, AllowedFailuresBecomeMissingAndAreTold) {
  std::vector<FetchedTile> tiles = Mixed();
  const FetchSummary s = SettleTiles(kUrls, tiles, true);
  EXPECT_FALSE(Failed(s));
  // The 3 missing from the start plus the 2 allowed failures.
  EXPECT_EQ(s.missing, 5u);
  EXPECT_EQ(tiles[2].state, TileState::Missing);
  EXPECT_EQ(tiles[4].state, TileState::Missing);
  // Only the state changes; the cause of the failure stays readable on the tile.
  EXPECT_EQ(tiles[4].reason, "timed out");
  // The counts by reason cover only the tiles missing from the start, so 2 + 1 + 2 failed gives
  // the 5.
  EXPECT_EQ(MissingLine(s),
            "5 of 6 tiles are missing (HTTP 404: 2, HTTP 204: 1; 2 failed, missing as asked, "
            "the first u2: HTTP 500 (after 4 attempts))");
  // What made them missing in the tool's words: its option.
  EXPECT_EQ(MissingLine(s, "--allow-missing"),
            "5 of 6 tiles are missing (HTTP 404: 2, HTTP 204: 1; 2 failed, missing by "
            "--allow-missing, the first u2: HTTP 500 (after 4 attempts))");
}

TEST(FetchSummary, NothingMissingSaysNothing) {
  std::vector<FetchedTile> tiles = {Tile(TileState::Here)};
  const FetchSummary s = SettleTiles({"u0"}, tiles, false);
  EXPECT_FALSE(Failed(s));
  EXPECT_EQ(MissingLine(s), "");
}

}  // namespace
}  // namespace velkor::host
