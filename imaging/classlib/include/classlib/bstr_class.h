// One BSTR made from narrow text, owned by the object.
#pragma once

#include "com/bstr.h"

class bstr_class {
public:
    bstr_class() = default;
    explicit bstr_class(const char* text);
    ~bstr_class();
    bstr_class(const bstr_class&) = delete;
    bstr_class& operator=(const bstr_class&) = delete;

    void verify_integrity() const {}
    // A null text is reported; otherwise the old BSTR is freed and a new one
    // made (null when that allocation fails).
    bstr_class& operator=(const char* text);

    BSTR bstr = nullptr;
};
