/*
 * Checks how base::env_text and base::temp_directory read the environment, with one variable set
 * or unset through a fresh EnvGuard in each case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/env.h"
#include "env_guard.h"

namespace {

TEST(Environment, TextOnlyWhenSetAndUtf8) {
  // Unset and empty stay apart: nullopt gives nullopt, "" gives "". Spaces are kept.
  const struct {
    std::optional<std::string> value, text;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {" fa_IR.UTF-8 ", " fa_IR.UTF-8 "},
      {"/home/\xD8\xB9", "/home/\xD8\xB9"},
      {"/home/\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("BASE_TEST_VALUE", c.value);
    EXPECT_EQ(base::env_text("BASE_TEST_VALUE"), c.text) << c.value.value_or("(unset)");
  }
}

TEST(Environment, TemporaryDirectory) {
  // An empty TMPDIR is taken as it stands; the fallback to /tmp is for an unset one.
  const struct {
    std::optional<std::string> tmpdir;
    std::string path;
  } cases[] = {{std::nullopt, "/tmp"}, {"", ""}, {"/var/tmp", "/var/tmp"}};
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("TMPDIR", c.tmpdir);
    EXPECT_EQ(base::temp_directory(), c.path) << c.tmpdir.value_or("(unset)");
  }
}

}  // namespace
