#pragma once

#include <cstddef>

namespace velkor::testing {

// Which blocks were handed back to the global operator delete while a watch
// was armed, and by which form of delete. The test binary that links
// free_watch.cpp replaces the global allocation functions; nothing else in
// it changes. Only the thread that armed the watch is followed.
class FreeWatch {
 public:
  enum class Form { None, Scalar, Array };

  FreeWatch();
  ~FreeWatch();
  FreeWatch(const FreeWatch&) = delete;
  FreeWatch& operator=(const FreeWatch&) = delete;

  // Stops recording; what was freed so far stays queryable.
  void Disarm();

  // How block was freed while armed; None if it was not.
  Form FreedAs(const void* block) const;
  // False when more blocks were freed than the watch can hold.
  bool Complete() const;
};

}  // namespace velkor::testing
