// File-system redirection off for one statement, back on however it ends.
#pragma once

#include "system/uRegEx.h"

namespace tarvex {

class TRedirectionOff {
public:
    TRedirectionOff() { sys::DisableFsRedirection(false); }
    ~TRedirectionOff() { sys::RevertFsRedirection(false); }
    TRedirectionOff(const TRedirectionOff&) = delete;
    TRedirectionOff& operator=(const TRedirectionOff&) = delete;
};

}  // namespace tarvex
