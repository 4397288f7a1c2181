#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_host.h"
#include "host_common/tile_query.h"
#include "plugin/velkor_data.h"
#include "synthetic_tiles.h"

namespace velkor::host {

using testing::FakeHost;
using testing::kTilePx;

// ASCII text of a URL, for messages and files.
std::string Narrow(const std::u16string& text);

// The tile a URL names; nullopt unless it is one of the provider's URLs on
// this build's tile hosts.
std::optional<TileQuery> ParseTileUrl(const std::u16string& url);

// What the host downloaded for a tile, as far as the plug-in can tell.
enum class RawFile {
  kOrdinary,          // an ordinary image file
  kPlaceholder8321,   // the provider's "no imagery" files: three exact sizes,
  kPlaceholder11452,  // with the editor's name in the first kilobyte
  kPlaceholder11461,
  kLookalike11461,  // a placeholder's size, but the name only in lower case
};

enum class TilePattern {
  // Byte 0 grows with the column and byte 1 with the row of the pixel in the
  // whole block of tiles (scaled to 0..255 across the block), byte 2 is a
  // texture of both. Worked out from each tile's URL, not its place in the
  // list, so a tile handed to the wrong position shows.
  kPosition,
  // Every pixel 0x32 0x00 0x00: the provider's empty aerial colour.
  kBlankAerial,
};

// The host's answer to one batch: the decoded tiles, then the raw files, in
// URL order, and the record that carries them back.
class Downloads {
 public:
  // raw[i] describes tile i's file; tiles beyond raw get ordinary files.
  Downloads(const FakeHost::Batch& batch, TilePattern pattern,
            const std::vector<RawFile>& raw = {});
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // The record for the completion: the batch's head, images and imageCount.
  DataRequestRecord* record() { return records_.request(); }
  const std::vector<std::uint8_t>& decoded(std::size_t i) { return records_.decoded()[i]; }
  // The decoded bytes of tile i before the plug-in saw them.
  const std::vector<std::uint8_t>& original(std::size_t i) const { return original_[i]; }

  // Hands the downloads back through the batch's completion function.
  void Complete(std::int32_t status = VELKOR_OK);

 private:
  OnDownloadCompleteFn completion_;
  testing::Completion records_;
  std::vector<std::vector<std::uint8_t>> original_;
};

}  // namespace velkor::host
