// Scoped lock of a global memory block: locked on construction, unlocked when
// the scope ends, so that every lock taken on a DIB is released on every path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/globalmem.h"

namespace codrel {

class global_lock {
 public:
  explicit global_lock(HGLOBAL mem) : mem_(mem), bytes_(mem ? static_cast<uint8_t*>(GlobalLock(mem)) : nullptr) {}
  ~global_lock() {
    if (bytes_) GlobalUnlock(mem_);
  }
  global_lock(const global_lock&) = delete;
  global_lock& operator=(const global_lock&) = delete;

  explicit operator bool() const { return bytes_ != nullptr; }
  uint8_t* bytes() const { return bytes_; }
  // The size of the whole block (0 when not locked).
  size_t size() const { return bytes_ ? GlobalSize(mem_) : 0; }

 private:
  HGLOBAL mem_;
  uint8_t* bytes_;
};

// A new block owned until released: freed on every path that does not hand it out.
class owned_global {
 public:
  explicit owned_global(HGLOBAL mem) : mem_(mem) {}
  ~owned_global() {
    if (mem_) GlobalFree(mem_);
  }
  owned_global(const owned_global&) = delete;
  owned_global& operator=(const owned_global&) = delete;

  HGLOBAL get() const { return mem_; }
  HGLOBAL release() {
    HGLOBAL m = mem_;
    mem_ = nullptr;
    return m;
  }

 private:
  HGLOBAL mem_;
};

}  // namespace codrel
