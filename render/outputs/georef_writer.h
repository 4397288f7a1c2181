// The output: a PNG with a world file and a projection file beside it.
#pragma once

#include <string>

#include "render/codecs/image.h"
#include "render/session/geo_rect.h"

namespace velkor::render {

// The six lines of a world file for an image whose pixel (0, 0)
// samples (west, north) and whose last pixel samples (east, south): the
// reference point is the centre of the top-left pixel, and a pixel is
// (east - west) / (width - 1) wide and (north - south) / (height - 1) high.
// Numbers are written to round-trip exactly.
std::string WorldFileText(const GeoRect& rect, int width, int height);

// WGS 84 geographic coordinates (EPSG:4326) as a .prj file holds them.
std::string PrjText();

// FILE.png -> FILE.pgw and FILE.prj: the names GIS software looks for.
std::string SiblingPath(const std::string& pngPath, const char* extension);

// Writes pngPath and its .pgw and .prj. false, with a reason, on any failure.
bool WriteGeoreferencedPng(const std::string& pngPath, const DecodedImage& image,
                           const GeoRect& rect, std::string& error);

}  // namespace velkor::render
