/*
 * Lower-cases a copy of the zero-terminated name, so "SAT" and "sat" reach one layer.
 */
#include "plugin/kind_name.h"

#include <cctype>

namespace velkor {

std::u16string LowerCaseKindName(const char16_t* name) {
  std::u16string lower(name);
  for (char16_t& unit : lower) {
    if (unit <= 0xFF) unit = static_cast<char16_t>(std::tolower(unit) & 0xFFFF);
  }
  return lower;
}

}  // namespace velkor
