#pragma once

#include <string>

namespace velkor {

// The host's kind name, lower-cased one UTF-16 unit at a time through the C
// runtime's tolower, as the viewer's own layer names are. Units above 255
// stay as they are: tolower is defined for unsigned char values only.
std::u16string LowerCaseKindName(const char16_t* name);

}  // namespace velkor
