/*
 * Settles a fetched batch and words the outcome. SettleTiles counts the tiles and may change
 * failed ones to missing in the caller's vector; FailureLine and MissingLine then build their text
 * from the counts alone.
 */
#include "host/sources/fetch_summary.h"

#include <algorithm>

namespace velkor::host {

FetchSummary SettleTiles(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles,
                         bool allowMissing) {
  FetchSummary s;
  s.total = tiles.size();
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    FetchedTile& tile = tiles[i];
    if (tile.state == TileState::Failed) {
      // Only the first failure sets the text; "?" stands in when urls is shorter than tiles.
      if (s.failed++ == 0) s.firstFailure = (i < urls.size() ? urls[i] : "?") + ": " + tile.reason;
      if (!allowMissing) continue;
      tile.state = TileState::Missing;
      s.madeMissing = true;
      // The reason is not added to missingReasons, so MissingLine can report these tiles apart
      // from those the servers lacked.
      ++s.missing;
    } else if (tile.state == TileState::Missing) {
      ++s.missing;
      auto it = std::find_if(s.missingReasons.begin(), s.missingReasons.end(),
                             [&](const auto& entry) { return entry.first == tile.reason; });
      if (it == s.missingReasons.end()) {
        s.missingReasons.emplace_back(tile.reason, 1);
      } else {
        ++it->second;
      }
    }
  }
  // Stable, so reasons with equal counts stay in the order they first appeared.
  std::stable_sort(s.missingReasons.begin(), s.missingReasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return s;
}

namespace {

std::string OfTotal(std::size_t count, std::size_t total) {
  return std::to_string(count) + " of " + std::to_string(total) + (total == 1 ? " tile" : " tiles");
}

}  // namespace

std::string FailureLine(const FetchSummary& s) {
  return OfTotal(s.failed, s.total) + " failed, the first " + s.firstFailure;
}

// Two tiles of nine with HTTP 404 and one failure made missing, with madeMissingBy empty, give "3
// of 9 tiles are missing (HTTP 404: 2; 1 failed, missing as asked, the first URL: reason)".
std::string MissingLine(const FetchSummary& s, const std::string& madeMissingBy) {
  if (s.missing == 0) return {};
  std::string line = OfTotal(s.missing, s.total) + (s.missing == 1 ? " is" : " are") + " missing";
  std::string reasons;
  for (const auto& [reason, count] : s.missingReasons) {
    reasons += (reasons.empty() ? "" : ", ") + reason + ": " + std::to_string(count);
  }
  if (s.madeMissing) {
    if (!reasons.empty()) reasons += "; ";
    reasons += std::to_string(s.failed) + " failed, missing " +
               (madeMissingBy.empty() ? std::string("as asked") : "by " + madeMissingBy) +
               ", the first " + s.firstFailure;
  }
  return line + " (" + reasons + ")";
}

}  // namespace velkor::host
