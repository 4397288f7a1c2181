/*
 * Makes grey tile images of an exact byte size. The picture is encoded first, then two pieces of
 * metadata are spliced in near its front: one with the editor's name, and one of spaces whose
 * length makes up the difference to the requested size. PNG and JPEG differ only in how such a
 * piece is framed and where it may stand. A size that cannot be met gives an empty result, never a
 * file of another length.
 */
#include "host/sources/placeholder_file.h"

#include <string_view>

#include <zlib.h>

#include "host/codecs/jpeg_codec.h"
#include "host/codecs/png_codec.h"
#include "host/sources/provider_grid.h"

namespace velkor::host {

namespace {

constexpr std::string_view kEditorText = "Photoshop";

void AppendBigEndian32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// One PNG chunk: length, type, data, CRC of type and data.
Bytes PngChunk(std::string_view type, const Bytes& data) {
  Bytes chunk;
  AppendBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  // Skips the four length bytes, which a PNG CRC does not cover.
  const auto crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  AppendBigEndian32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

// Fills text with spaces up to textLength, and would cut a longer one. The chunk takes 12 +
// keyword + 1 + textLength bytes, a sum PngPlaceholder relies on.
Bytes TextChunk(std::string_view keyword, std::size_t textLength, std::string_view text) {
  Bytes data(keyword.begin(), keyword.end());
  data.push_back(0);
  data.insert(data.end(), text.begin(), text.end());
  data.resize(keyword.size() + 1 + textLength, ' ');
  return PngChunk("tEXt", data);
}

// JPEG comment segment: marker, big-endian length counting itself, text.
Bytes JpegComment(std::size_t textLength, std::string_view text) {
  // The 16-bit length counts its own two bytes: nine characters give 11, stored as 00 0B. Above
  // 65533 characters it would overflow, so callers must stay within that.
  Bytes segment = {0xFF, 0xFE, static_cast<std::uint8_t>((textLength + 2) >> 8),
                   static_cast<std::uint8_t>(textLength + 2)};
  segment.insert(segment.end(), text.begin(), text.end());
  segment.resize(4 + textLength, ' ');
  return segment;
}

Bytes PngPlaceholder(const Bytes& pixels, std::uint32_t size) {
  constexpr std::size_t kAfterHeader = 8 + 25;  // signature, IHDR chunk
  constexpr std::string_view kPadKeyword = "Comment";
  const Bytes picture = EncodePng(pixels.data(), kTileSizePx, kTileSizePx);
  const Bytes editor = TextChunk("Software", kEditorText.size(), kEditorText);
  const std::size_t padOverhead = 12 + kPadKeyword.size() + 1;
  // Compared as a sum because the subtraction below is unsigned and would wrap for a size too
  // small.
  if (picture.size() < kAfterHeader ||
      picture.size() + editor.size() + padOverhead > std::size_t{size}) {
    return {};
  }
  // With a picture of 900 bytes and a size of 1000, the editor chunk takes 30 and the empty pad
  // chunk 20, which leaves 50 spaces.
  const Bytes pad = TextChunk(kPadKeyword, size - picture.size() - editor.size() - padOverhead, "");
  // IHDR must stay the first chunk and IEND the last, so both chunks go directly behind the
  // header. The editor's precedes the pad, or a long pad would push the name out of the first
  // kilobyte.
  Bytes file(picture.begin(), picture.begin() + kAfterHeader);
  file.insert(file.end(), editor.begin(), editor.end());
  file.insert(file.end(), pad.begin(), pad.end());
  file.insert(file.end(), picture.begin() + kAfterHeader, picture.end());
  return file;
}

Bytes JpegPlaceholder(const Bytes& pixels, std::uint32_t size) {
  constexpr std::size_t kMaxCommentText = 65533;
  const Bytes picture = EncodeJpeg(pixels.data(), kTileSizePx, kTileSizePx, 90, JpegColour::YCbCr);
  const Bytes editor = JpegComment(kEditorText.size(), kEditorText);
  if (picture.size() < 2 || picture.size() + editor.size() + 4 > std::size_t{size}) return {};
  // An exact fit gives 0, and the pad is then a bare segment of four bytes.
  const std::size_t padText = size - picture.size() - editor.size() - 4;
  // One comment segment holds no more, so a size too far above the picture's fails too.
  if (padText > kMaxCommentText) return {};
  const Bytes pad = JpegComment(padText, "");
  // Right after the start-of-image marker, where the editor's name lands
  // within the first kilobyte.
  Bytes file(picture.begin(), picture.begin() + 2);
  file.insert(file.end(), editor.begin(), editor.end());
  file.insert(file.end(), pad.begin(), pad.end());
  file.insert(file.end(), picture.begin() + 2, picture.end());
  return file;
}

}  // namespace

Bytes MakePlaceholderFile(FileFormat format, std::uint32_t size) {
  const Bytes pixels(kTileSizePx * kTileSizePx * 3, kPlaceholderGrey);
  switch (format) {
    case FileFormat::Png:
      return PngPlaceholder(pixels, size);
    case FileFormat::Jpeg:
      return JpegPlaceholder(pixels, size);
    case FileFormat::Unknown:
      break;
  }
  return {};
}

}  // namespace velkor::host
