// Owners of the GLib objects and texts that libmsi and libgcab hand out.
#pragma once

#include <glib-object.h>

#include <string>

namespace msi {

template <class T>
class GPtr {
public:
    GPtr() = default;
    explicit GPtr(T* p) : p_(p) {}
    ~GPtr() { reset(); }
    GPtr(GPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    GPtr& operator=(GPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset(T* p = nullptr) {
        if (p_) g_object_unref(p_);
        p_ = p;
    }

private:
    T* p_ = nullptr;
};

// A text handed over by GLib as std::string (freed); null is the empty text.
inline std::string GText(gchar* text) {
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

}  // namespace msi
