// Imagery of the synthetic tile service: one picture of the world in UTM
// zone 33 metres, so any tile, at any zoom, is a window on the same picture
// and neighbouring tiles meet without a seam.
#pragma once

#include <cstdint>
#include <vector>

#include "host/sources/provider_grid.h"
#include "host_common/tile_query.h"

namespace velkor::host {

// The pixels of the tile that query names, 256 x 256 x 3 bytes in R, G, B
// order, top row first. Pixel (column c, row r) samples easting x1 + c * m
// and northing y1 + span - r * m, with m = span / 256: the same point of the
// provider's pixel plane that the plug-in reads for that pixel. x1 and y1 may
// be any metres, not only tile corners.
//
// Lines mark round kilometres of easting and northing, spaced so that they
// stay some 60 pixels apart or more (1 km at fine zooms, up to 100 km at
// coarse ones), so a reader sees the reprojected grid bend.
//
// Photo: the aerial layers (sat, hybrid) also get fine detail of every scale
// from one pixel to a few dozen, as aerial imagery has, so that encoders and
// decoders meet data as hard to compress as a provider's. Deterministic, and
// a function of the pixel's metres at its zoom, so tiles still meet without
// a seam.
enum class SyntheticTexture { Flat, Photo };

std::vector<std::uint8_t> RenderSyntheticTile(const host::TileQuery& query,
                                              SyntheticTexture texture = SyntheticTexture::Flat);

// The distance between two kilometre lines at metres per pixel m.
std::int64_t GridLineSpacingM(double metresPerPixel);

}  // namespace velkor::host
