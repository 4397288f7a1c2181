#include "render/outputs/world_file.h"

#include <limits>
#include <locale>
#include <sstream>

namespace velkor::render {

std::string WorldFileText(const host::GeoRect& rect, int width, int height) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(std::numeric_limits<double>::max_digits10);
  text << (rect.east - rect.west) / (width - 1) << '\n'      // pixel width
       << 0.0 << '\n'                                        // row rotation
       << 0.0 << '\n'                                        // column rotation
       << -(rect.north - rect.south) / (height - 1) << '\n'  // pixel height, rows go south
       << rect.west << '\n'                                  // centre of pixel (0, 0)
       << rect.north << '\n';
  return text.str();
}

}  // namespace velkor::render
