// The provider answers tiles it has no imagery for with one of a few fixed
// image files, saved by the same editor. Their exact sizes are the cheap
// first test, for the plug-in and for every host that must know a
// placeholder before the plug-in paints it.
#pragma once

#include <cstdint>

namespace velkor {

inline constexpr std::uint32_t kPlaceholderSizes[] = {8321, 11452, 11461};

}  // namespace velkor
