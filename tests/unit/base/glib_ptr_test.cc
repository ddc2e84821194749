/*
 * Checks that the owners of GLib values take, share, hand over and drop exactly the references
 * they should. Watched makes an object and follows it through a weak pointer, so a test can
 * compare counts while it lives and see when it is gone. Watched never drops a reference itself:
 * the owner under test, or the test, has to.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "base/glib_ptr.h"

namespace {

// A GObject whose end the test sees.
struct Watched {
  GObject* object = nullptr;
  Watched(GType type = G_TYPE_OBJECT) : object(static_cast<GObject*>(g_object_new(type, nullptr))) {
    // GLib stores the address of this member and writes null there when the object goes, so a
    // Watched must not move; hence the deleted copies.
    g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&object));
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  bool alive() const { return object != nullptr; }
  unsigned refs() const { return object ? object->ref_count : 0; }
};

TEST(GRef, HoldsExactlyItsOwnReference) {
  Watched w;
  {
    // adopt takes over the reference from g_object_new, so the count stays 1, while ref further
    // down adds one of its own.
    auto held = base::GRef<GObject>::adopt(w.object);
    EXPECT_EQ(w.refs(), 1u);
    {
      const auto copy = held;
      EXPECT_EQ(w.refs(), 2u);
      auto moved = std::move(held);
      EXPECT_EQ(w.refs(), 2u);
      EXPECT_FALSE(held);
      // held was emptied by the move, so this adds a reference: copy, moved and held make 3, and 1
      // is left when the block ends.
      held = moved;
      EXPECT_EQ(w.refs(), 3u);
    }
    EXPECT_EQ(w.refs(), 1u);
    const auto borrowed = base::GRef<GObject>::ref(w.object);
    EXPECT_EQ(w.refs(), 2u);
  }
  EXPECT_FALSE(w.alive());
}

TEST(GRef, ResetDropsAndReleaseHandsOver) {
  Watched first, second;
  auto held = base::GRef<GObject>::adopt(first.object);
  // reset drops first's only reference and takes over second's without adding to it.
  held.reset(second.object);
  EXPECT_FALSE(first.alive());
  EXPECT_EQ(second.refs(), 1u);
  GObject* handed = held.release();
  EXPECT_FALSE(held);
  EXPECT_TRUE(second.alive());
  g_object_unref(handed);  // the test is the callee that took it over
  EXPECT_FALSE(second.alive());
}

TEST(GRef, AddingAReferenceSinksAFloatingOne) {
  Watched w(G_TYPE_INITIALLY_UNOWNED);
  ASSERT_TRUE(g_object_is_floating(w.object));
  {
    // An initially unowned object starts with one floating reference. Sinking turns that one into
    // held's, so the count is 1 and not 2.
    const auto held = base::GRef<GObject>::ref(w.object);
    EXPECT_FALSE(g_object_is_floating(w.object));
    EXPECT_EQ(w.refs(), 1u);
  }
  EXPECT_FALSE(w.alive());
}

TEST(GRef, CountedValuesGoWithTheirLastOwner) {
  bool freed = false;
  static char data[] = "bytes";
  // The free function only sets the flag, as data is a static array with nothing to free.
  GBytes* bytes = g_bytes_new_with_free_func(data, sizeof data, [](gpointer flag) { *static_cast<bool*>(flag) = true; },
                                             &freed);
  {
    auto held = base::GRef<GBytes>::adopt(bytes);
    const auto copy = held;
    held = {};
    EXPECT_FALSE(freed);
  }
  EXPECT_TRUE(freed);
}

// The owner takes what the callee leaves; one that already held something releases it first
// (the sanitizer build reports a leak or a double free otherwise).
TEST(OutParam, FillsTheOwner) {
  base::GErrorPtr error;
  base::GCharPtr contents;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/base-test", static_cast<char**>(base::out(contents)), nullptr,
                                   base::out(error)));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_FALSE(contents);

  const auto give = [](char** text) { *text = g_strdup("given"); };
  give(base::out(contents));
  give(base::out(contents));
  EXPECT_STREQ(contents.get(), "given");

  Watched w;
  base::GRef<GObject> object;
  const auto hand_over = [](GObject* made, GObject** to) { *to = made; };
  // The callee passes on w's only reference, so the count must stay 1 once object holds it.
  hand_over(w.object, base::out(object));
  EXPECT_EQ(object.get(), w.object);
  EXPECT_EQ(w.refs(), 1u);
  object = {};
  EXPECT_FALSE(w.alive());
}

TEST(GRef, ObjectListIsTakenOver) {
  std::array<Watched, 3> watched;
  GList* list = nullptr;
  // g_list_append adds no reference, so the list carries the only one of each object.
  for (auto& w : watched) list = g_list_append(list, w.object);
  {
    const auto objects = base::adopt_object_list<GObject>(list);
    ASSERT_EQ(objects.size(), 3u);
    for (std::size_t i = 0; i < objects.size(); ++i) {
      EXPECT_EQ(objects[i].get(), watched[i].object);
      EXPECT_EQ(watched[i].refs(), 1u);
    }
  }
  for (const auto& w : watched) EXPECT_FALSE(w.alive());
}

}  // namespace
