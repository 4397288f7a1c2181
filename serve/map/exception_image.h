// A GetMap's failure as the image the client asked for (EXCEPTIONS=INIMAGE
// or BLANK): the background, transparent if asked, and for INIMAGE the
// report's text written into it in GD's built-in bitmap font, line by line
// as wide as the image allows.
#pragma once

#include <string>

#include "host/codecs/image.h"
#include "serve/wms/map_request.h"

namespace velkor::serve {

// The encoded file; empty if it could not be made.
host::Bytes ExceptionImage(const ExceptionCanvas& canvas, const std::string& message);

}  // namespace velkor::serve
