#pragma once
// Owners for what GLib hands out: references to GObjects and to GLib's other reference-counted
// values, errors, and g_malloc'd memory. With them no reference leaks on an early return and
// nothing is released twice.
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>
#include <vector>

namespace base {

// How a reference to a T is added and dropped. Any GObject type needs nothing more; another
// reference-counted type names its functions with a specialization, as below for GLib's own:
//   template <> struct base::RefTraits<Foo> : base::CountedTraits<Foo, foo_ref, foo_unref> {};
template <class T>
struct RefTraits {
  // A reference added to a borrowed object sinks a floating one, so both cases end up owned.
  static T* ref(T* object) { return static_cast<T*>(g_object_ref_sink(object)); }
  static void unref(T* object) { g_object_unref(object); }
};

// (Some of them take and give a gpointer.)
template <class T, auto Ref, auto Unref>
struct CountedTraits {
  static T* ref(T* value) { return static_cast<T*>(Ref(value)); }
  static void unref(T* value) { Unref(value); }
};

template <>
struct RefTraits<GBytes> : CountedTraits<GBytes, g_bytes_ref, g_bytes_unref> {};
template <>
struct RefTraits<GHashTable> : CountedTraits<GHashTable, g_hash_table_ref, g_hash_table_unref> {};
template <>
struct RefTraits<GMainLoop> : CountedTraits<GMainLoop, g_main_loop_ref, g_main_loop_unref> {};
// A floating variant (one just built) is sunk when a reference is added.
template <>
struct RefTraits<GVariant> : CountedTraits<GVariant, g_variant_ref_sink, g_variant_unref> {};

// Holds one reference.
template <class T>
class GRef {
 public:
  using pointer = T*;

  GRef() = default;
  // Takes over a reference the caller already owns (a "transfer full" value).
  static GRef adopt(T* value) {
    GRef r;
    r.ptr_ = value;
    return r;
  }
  // Adds a reference to a borrowed value ("transfer none").
  static GRef ref(T* value) { return adopt(value ? RefTraits<T>::ref(value) : nullptr); }

  GRef(const GRef& other) : ptr_(other.ptr_ ? RefTraits<T>::ref(other.ptr_) : nullptr) {}
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GRef() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Drops the reference held and takes over `value`'s, as adopt does.
  void reset(T* value = nullptr) {
    if (T* old = std::exchange(ptr_, value)) RefTraits<T>::unref(old);
  }
  // Hands the reference to a callee that takes it over.
  [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
// Memory of g_malloc: strings that GLib returns "transfer full", decoded buffers and the like.
template <class T>
using GMallocPtr = std::unique_ptr<T, GFree>;
using GCharPtr = GMallocPtr<char>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// An out-parameter that fills an owner: `f(..., base::out(error))` for a GError**, a char** and
// the like. The owner takes what the callee left there once the call's full expression ends
// (whatever it held before is released then). Through "..." a pointer must be passed as
// itself: static_cast<char**>(base::out(name)).
template <class Owner>
class OutParam {
 public:
  using pointer = typename Owner::pointer;
  explicit OutParam(Owner& owner) : owner_(owner) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() { owner_.reset(filled_); }
  operator pointer*() { return &filled_; }

 private:
  Owner& owner_;
  pointer filled_ = nullptr;
};

template <class Owner>
[[nodiscard]] OutParam<Owner> out(Owner& owner) {
  return OutParam<Owner>(owner);
}

// Takes over a list of objects that the caller owns along with a reference to each: the
// references go into the result, the list's links are freed.
template <class T>
std::vector<GRef<T>> adopt_object_list(GList* list) {
  std::vector<GRef<T>> objects;
  for (GList* node = list; node; node = node->next) objects.push_back(GRef<T>::adopt(static_cast<T*>(node->data)));
  g_list_free(list);
  return objects;
}

}  // namespace base
