#include "layers/velkor_data_src_layer.h"

#include <array>
#include <cstring>
#include <string_view>

#include "grid/velkor_coord_transform.h"
#include "layers/one_zone_layer.h"
#include "layers/placeholder_sizes.h"

namespace velkor {

namespace {

// After the placeholder sizes, the editor's name in the first kilobyte
// confirms.
constexpr std::size_t kPlaceholderScanBytes = 1024;
constexpr std::string_view kPlaceholderMarker = "Photoshop";

// The provider's "no imagery" aerial colour, bytes 0x32 0x00 0x00 per pixel,
// read as little-endian 32-bit words: three words repeat, in any order.
constexpr std::uint32_t kBlankWords[] = {0x32000032u, 0x00003200u, 0x00320000u};

constexpr std::uint8_t kWhite = 0xFF;  // white whatever the channel order

}  // namespace

bool VelkorDataSrcLayer::Init(const std::u16string& kindName) {
  kind = LayerKind::None;
  if (kindName == u"sat") {
    kind = LayerKind::Sat;
  } else if (kindName == u"map") {
    kind = LayerKind::Map;
  } else if (kindName == u"hybrid") {
    kind = LayerKind::Hybrid;
  }
  return kind != LayerKind::None;
}

int VelkorDataSrcLayer::GetUrls(DataRequestRecord* request, UrlList* urls) const {
  request->extensionWord1 = 1;
  const VelkorCoordTransform transform(kind);
  const OneZoneLayer layer(&transform);
  // The list alone tells: it holds a URL for every covering tile, or none.
  layer.GetUrls(request, urls);
  return urls->empty() ? VELKOR_NO_DATA : VELKOR_URLS_READY;
}

int VelkorDataSrcLayer::BuildImage(DataRequestRecord* request, ImageBuffer* image) const {
  const std::int32_t count = request->imageCount;
  if (count == 0) return VELKOR_NO_DATA;
  const std::int32_t n = count / 2;

  // Records 0..n-1 are the decoded tiles, n..2n-1 the raw files in the same
  // order. Without records the compositor refuses the request itself.
  ImageBuffer* const records = request->images;
  std::int32_t placeholders = 0;
  for (std::int32_t i = 0; i < n && records != nullptr; ++i) {
    const ImageBuffer& raw = records[n + i];
    if (raw.data == nullptr || !IsPlaceholderTile(raw.data, raw.size)) continue;
    ImageBuffer& decoded = records[i];
    // A decoded record without pixels has nothing to paint; the compositor
    // rejects it.
    if (decoded.data != nullptr) std::memset(decoded.data, kWhite, decoded.size);
    ++placeholders;
  }
  if (placeholders == n) return VELKOR_NO_DATA;

  const VelkorCoordTransform transform(kind);
  const OneZoneLayer layer(&transform);
  if (layer.BuildImage(request, image) != VELKOR_OK) return VELKOR_FAILED;

  if (kind == LayerKind::Sat && IsBlankImage(image->data, image->size)) return VELKOR_NO_DATA;
  return VELKOR_OK;
}

bool VelkorDataSrcLayer::IsPlaceholderTile(const std::uint8_t* bytes, std::uint32_t size) {
  bool placeholderSize = false;
  for (std::uint32_t s : kPlaceholderSizes) placeholderSize = placeholderSize || size == s;
  if (!placeholderSize) return false;

  // Search a text of 1023 characters: zero bytes become spaces so they do
  // not end it, and the last byte of the kilobyte is its terminator.
  std::array<char, kPlaceholderScanBytes> text{};
  std::memcpy(text.data(), bytes, text.size());
  for (char& ch : text) {
    if (ch == '\0') ch = ' ';
  }
  text.back() = '\0';
  const std::string_view view(text.data(), text.size() - 1);
  return view.find(kPlaceholderMarker) != std::string_view::npos;
}

bool VelkorDataSrcLayer::IsBlankImage(const std::uint8_t* bytes, std::uint32_t size) {
  if (bytes == nullptr) return true;
  const std::uint32_t words = size / 4;  // a trailing partial word is not examined
  for (std::uint32_t i = words; i-- > 0;) {
    const std::uint8_t* b = bytes + std::size_t{i} * 4;
    const std::uint32_t word = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                               std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    if (word != kBlankWords[0] && word != kBlankWords[1] && word != kBlankWords[2]) return false;
  }
  return true;
}

}  // namespace velkor
