// WMS errors: a code from the standard and one line for the person reading
// it, sent as a ServiceExceptionReport in the version the client spoke.
#pragma once

#include <string>
#include <string_view>

#include "serve/wms/wms_version.h"

namespace velkor::serve {

enum class WmsErrorCode {
  None,  // no code attribute: a failure that is not the request's fault
  InvalidFormat,
  InvalidCrs,
  LayerNotDefined,
  StyleNotDefined,
  InvalidParameterValue,
  MissingParameterValue,
  OperationNotSupported,
};

struct WmsError {
  WmsErrorCode code = WmsErrorCode::None;
  std::string message;
  int httpStatus = 400;  // 502 when the tiles could not be had
  // For a 503: when to ask again (Retry-After), and whether the server
  // is stopping, so that the client's connection is closed too.
  int retryAfterSeconds = 0;
  bool closeConnection = false;
};

// The code's name in a version; 1.1.1 calls InvalidCRS InvalidSRS and has no
// names for the two parameter codes (their reports carry no code there).
std::string_view CodeName(WmsErrorCode code, WmsVersion version);

// The whole XML document.
std::string ExceptionReport(const WmsError& error, WmsVersion version);

// The media type of that document.
std::string_view ExceptionMediaType(WmsVersion version);

// Text for XML character data and attribute values.
std::string EscapeXml(std::string_view text);

}  // namespace velkor::serve
