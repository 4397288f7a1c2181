// The plug-in's texts are UTF-16; a host's terminal, logs and protocols speak
// UTF-8. One conversion each way, for every host.
#pragma once

#include <string>

#include "plugin/velkor_data.h"

namespace velkor::host {

// UTF-8 of a terminated UTF-16 text; a lone surrogate becomes U+FFFD, null
// gives "".
std::string Utf8FromUtf16(const char16_t* text);

// UTF-16 of an ASCII text (the layer names and other words the host made).
std::u16string Utf16FromAscii(const std::string& ascii);

// The descriptor names a data plug-in ("DataPlugin"), which alone serves
// layers.
bool IsDataPlugin(const PluginInfo* info);

}  // namespace velkor::host
