// Reference counting of a COM object made with `new`: the object starts with one reference,
// which its maker hands over, and deletes itself when the last one is released.
#pragma once

#include <atomic>

#include "com/unknown.h"

namespace com {

// `Derived` is the class that is deleted (the most derived one, or a base with a virtual
// destructor); `Bases` are the interfaces, or the classes implementing them, it derives from.
template <class Derived, class... Bases>
class RefCounted : public Bases... {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      // The destructor lets go of what the object holds, and a site or sink let go of may
      // call back into the object meanwhile (taking and dropping a reference): the count
      // is put out of reach of zero so that such a call cannot delete the object again.
      refs_ = kDestroying;
      delete static_cast<Derived*>(this);
    }
    return left;
  }

 protected:
  RefCounted() = default;
  ~RefCounted() = default;

 private:
  static constexpr ULONG kDestroying = 1u << 30;
  std::atomic<ULONG> refs_{1};
};

}  // namespace com
