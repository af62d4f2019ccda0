// The exported C functions run their bodies through without_exceptions: a C++
// exception (a failed allocation, mostly) never leaves the library, whose
// callers are C code; the export gives its failure result instead.
#pragma once

#include <utility>

namespace codrel {

template <class R, class F>
R without_exceptions(R failure, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return failure;
  }
}

}  // namespace codrel
