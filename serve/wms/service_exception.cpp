/*
 * Builds the XML report for a failed request in the form of the client's version. ExceptionReport
 * writes the version's opening, asks CodeName for the code attribute and puts the message through
 * EscapeXml. ExceptionMediaType has to be called with the same version, so that the type fits the
 * document. The HTTP status and the retry fields of WmsError do not appear in the text.
 */
#include "serve/wms/service_exception.h"

namespace velkor::serve {

// An empty result means that the report carries no code attribute. The views point at string
// literals, so they stay valid.
std::string_view CodeName(WmsErrorCode code, WmsVersion version) {
  const bool v130 = version == WmsVersion::V130;
  switch (code) {
    case WmsErrorCode::None:
      return {};
    case WmsErrorCode::InvalidFormat:
      return "InvalidFormat";
    case WmsErrorCode::InvalidCrs:
      return v130 ? "InvalidCRS" : "InvalidSRS";
    case WmsErrorCode::LayerNotDefined:
      return "LayerNotDefined";
    case WmsErrorCode::StyleNotDefined:
      return "StyleNotDefined";
    case WmsErrorCode::InvalidParameterValue:
      return v130 ? "InvalidParameterValue" : std::string_view{};
    case WmsErrorCode::MissingParameterValue:
      return v130 ? "MissingParameterValue" : std::string_view{};
    case WmsErrorCode::OperationNotSupported:
      return "OperationNotSupported";
  }
  // Reached only by a value outside the enumeration; it is treated like None.
  return {};
}

// Works character by character and does not recognise text already escaped: "&lt;" becomes
// "&amp;lt;". Escape a text once, at the point where it goes into the document.
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Bytes that are no valid XML character even escaped.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string_view ExceptionMediaType(WmsVersion version) {
  return version == WmsVersion::V130 ? "text/xml" : "application/vnd.ogc.se_xml";
}

std::string ExceptionReport(const WmsError& error, WmsVersion version) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (version == WmsVersion::V130) {
    xml +=
        "<ServiceExceptionReport version=\"1.3.0\" xmlns=\"http://www.opengis.net/ogc\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://www.opengis.net/ogc "
        "http://schemas.opengis.net/wms/1.3.0/exceptions_1_3_0.xsd\">\n";
  } else {
    xml +=
        "<!DOCTYPE ServiceExceptionReport SYSTEM "
        "\"http://schemas.opengis.net/wms/1.1.1/exception_1_1_1.dtd\">\n"
        "<ServiceExceptionReport version=\"1.1.1\">\n";
  }
  xml += "  <ServiceException";
  const std::string_view code = CodeName(error.code, version);
  // The attribute is left out whole, not written empty. In 1.1.1 a missing parameter is thus
  // explained by the message alone.
  if (!code.empty()) {
    xml += " code=\"";
    xml += code;
    xml += '"';
  }
  xml += '>';
  // Messages quote what the client sent, so a '<' or '&' from a parameter would break the document
  // if it went in unescaped. The code above needs no escaping, as it comes from CodeName's fixed
  // names.
  xml += EscapeXml(error.message);
  xml += "</ServiceException>\n</ServiceExceptionReport>\n";
  return xml;
}

}  // namespace velkor::serve
