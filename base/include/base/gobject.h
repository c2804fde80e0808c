// One owned reference to a GObject: released when the owner goes, so that no
// path out of a scope leaks or drops a reference twice. GLib builds only.
#pragma once

#include <glib-object.h>

#include <utility>

namespace base {

template <typename T>
class [[nodiscard]] GObjectRef {
public:
    GObjectRef() = default;
    // Takes over a reference the caller already holds (a `_new` or transfer-full result).
    static GObjectRef adopt(T* object) { return GObjectRef(object); }
    // Takes a reference of its own; the caller keeps theirs.
    static GObjectRef ref(T* object) {
        if (object)
            g_object_ref(object);
        return GObjectRef(object);
    }

    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Drops the held reference and adopts `object` in its place.
    void reset(T* object = nullptr) {
        T* old = std::exchange(object_, object);
        if (old)
            g_object_unref(old);
    }
    // Hands the reference to the caller, who must release it.
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

private:
    explicit GObjectRef(T* object) : object_(object) {}

    T* object_ = nullptr;
};

}  // namespace base
