// A system handle that closes itself: the handle kind and the function that
// closes it are the template's arguments.
#pragma once

namespace tarvex::sys {

template <class H, auto Close>
class Owned {
 public:
  Owned() = default;
  ~Owned() {
    if (h_) Close(h_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  H* out() { return &h_; }
  H get() const { return h_; }

 private:
  H h_ = nullptr;
};

}  // namespace tarvex::sys
