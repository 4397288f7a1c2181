/*
 * Converts text between the plug-in's UTF-16 and a host's narrow strings, and tests a descriptor's
 * type by comparing code units directly, without converting them.
 */
#include "host_common/plugin_text.h"

#include <iterator>

namespace velkor::host {

std::string Utf8FromUtf16(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    char32_t c = text[i];
    // Looking one unit ahead reads at most the terminator, since text[i] is not 0.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16FromAscii(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

bool IsDataPlugin(const PluginInfo* info) {
  static constexpr char16_t kType[] = u"DataPlugin";
  if (info == nullptr || info->pluginType == nullptr) return false;
  // std::size counts the terminator, so "DataPlugin2" fails at the last step, and a shorter text
  // fails at its own terminator before anything beyond it is read.
  for (std::size_t i = 0; i < std::size(kType); ++i) {
    if (info->pluginType[i] != kType[i]) return false;
  }
  return true;
}

}  // namespace velkor::host
