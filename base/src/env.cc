/*
 * Copies values out of the process environment, so results stay valid when a variable later
 * changes; only the text reader checks the encoding.
 */
#include "base/env.h"

#include <cstdlib>

#include "base/utf8.h"

namespace base {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::filesystem::path temp_directory() {
  const char* value = std::getenv("TMPDIR");
  return value ? std::filesystem::path(value) : std::filesystem::path("/tmp");
}

}  // namespace base
