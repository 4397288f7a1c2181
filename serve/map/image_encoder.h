// The server's answers as files: PNG (RGB, or RGBA for a transparent map)
// by the host library's libdeflate encoder at its fastest level, since a
// map client asks for many images and keeps none for long; JPEG as the
// host tool writes it.
#pragma once

#include <cstdint>

#include "host/codecs/image.h"

namespace velkor::serve {

// pixels: width x height x channels bytes, channels 3 (RGB) or 4 (RGBA).
// Deterministic: the same pixels always give the same file. Empty on failure.
host::Bytes EncodeMapPng(const std::uint8_t* pixels, int width, int height, int channels);

// rgb: width x height x 3 bytes.
host::Bytes EncodeMapJpeg(const std::uint8_t* rgb, int width, int height);

}  // namespace velkor::serve
