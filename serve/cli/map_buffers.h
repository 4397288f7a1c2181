#pragma once

namespace velkor::serve {

// glibc's heaps as velkor-serve sets them before its first thread: a map's
// buffers stay in the heaps from one map to the next, and the heaps are few.
// The benchmarks of its map path set them too, to time what it does.
void KeepMapBuffers();

}  // namespace velkor::serve
