#pragma once

// Whether the target has SSE2, the baseline of both targets of the plug-in:
// the paths that work on two values at a time (the projection's pairs here,
// the sampler's pairs in layers/) use its intrinsics where VELKOR_HAVE_SSE2
// is defined, and plain doubles elsewhere.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELKOR_HAVE_SSE2 1
#endif
