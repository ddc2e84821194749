#pragma once
// Owning wrappers for GLib/GObject resources, so no reference or string leaks on an early return.
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace webshell {

// Holds one strong reference to a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller already owns (a "transfer full" return value).
  static GRef adopt(T* object) {
    GRef r;
    r.ptr_ = object;
    return r;
  }
  // Adds a reference; a floating reference is sunk, so both cases end up owned.
  static GRef ref(T* object) {
    GRef r;
    if (object) r.ptr_ = static_cast<T*>(g_object_ref_sink(object));
    return r;
  }
  GRef(const GRef& other) : ptr_(other.ptr_ ? static_cast<T*>(g_object_ref(other.ptr_)) : nullptr) {}
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GRef() {
    if (ptr_) g_object_unref(ptr_);
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T* release() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace webshell
