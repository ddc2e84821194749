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

// Holds one reference to a reference-counted GLib value that is not a GObject (GBytes and the like).
template <class T, T* (*Ref)(T*), void (*Unref)(T*)>
class GCounted {
 public:
  GCounted() = default;
  static GCounted adopt(T* value) {
    GCounted r;
    r.ptr_ = value;
    return r;
  }
  static GCounted ref(T* value) { return adopt(value ? Ref(value) : nullptr); }
  GCounted(const GCounted& other) : ptr_(other.ptr_ ? Ref(other.ptr_) : nullptr) {}
  GCounted(GCounted&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GCounted& operator=(GCounted other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GCounted() {
    if (ptr_) Unref(ptr_);
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T* release() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

using GBytesRef = GCounted<GBytes, g_bytes_ref, g_bytes_unref>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace webshell
