// The end of a batch's fetch as the user hears of it: how many tiles are
// missing and why, and which failed. Missing tiles leave the run going; a
// failure ends it unless the user allows failed tiles to count as missing.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/sources/tile_source.h"

namespace velkor::host {

struct FetchSummary {
  std::size_t total = 0;
  std::size_t missing = 0;  // in all, failures made missing included
  // The servers' own reasons ("HTTP 404") with their counts, most common first.
  std::vector<std::pair<std::string, std::size_t>> missingReasons;
  std::size_t failed = 0;
  std::string firstFailure;  // "URL: reason" of the failed tile first in URL order
  bool madeMissing = false;  // the failures were made missing
};

// Counts the batch. With allowMissing every failed tile becomes missing (its
// reason kept); otherwise the batch fails if any tile failed.
FetchSummary SettleTiles(const std::vector<std::string>& urls, std::vector<FetchedTile>& tiles,
                         bool allowMissing);

inline bool Failed(const FetchSummary& s) { return s.failed > 0 && !s.madeMissing; }

// "2 of 9 tiles failed, the first URL: HTTP 500 (after 4 attempts)". A tool
// adds its own hint (how to render without them, say).
std::string FailureLine(const FetchSummary& summary);

// "3 of 9 tiles are missing (HTTP 404: 2, HTTP 204: 1)", and for failures
// made missing "; 1 failed, missing by MADE_MISSING_BY, the first URL:
// ..." (the tool's words for what made them missing: its option), or
// "missing as asked" without them. Empty when no tile is missing.
std::string MissingLine(const FetchSummary& summary, const std::string& madeMissingBy = {});

}  // namespace velkor::host
