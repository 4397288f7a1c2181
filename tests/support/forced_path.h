#pragma once

#include <ostream>
#include <string>

#include "grid/vector_path.h"

namespace velkor::testing {

// The vector paths of the pixel loop (grid/vector_path.h), which the tests
// of the fast paths run on in turn, so that one machine proves both.
inline constexpr VectorPath kVectorPaths[] = {VectorPath::Sse2, VectorPath::Avx2};

inline std::string VectorPathName(VectorPath path) {
  return path == VectorPath::Avx2 ? "Avx2" : "Sse2";
}

}  // namespace velkor::testing

namespace velkor {
// For GoogleTest's messages about parameters.
inline void PrintTo(VectorPath path, std::ostream* os) { *os << testing::VectorPathName(path); }
}  // namespace velkor

namespace velkor::testing {

// Forces a path for as long as it lives, then gives the machine its own
// choice back. runs() is false where the machine cannot run the path.
class ForcedVectorPath {
 public:
  explicit ForcedVectorPath(VectorPath path) : runs_(ForceVectorPath(path)) {}
  ~ForcedVectorPath() { UnforceVectorPath(); }
  ForcedVectorPath(const ForcedVectorPath&) = delete;
  ForcedVectorPath& operator=(const ForcedVectorPath&) = delete;

  bool runs() const { return runs_; }

 private:
  bool runs_;
};

}  // namespace velkor::testing
