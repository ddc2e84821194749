#pragma once
// Environment variables as text.
#include <filesystem>
#include <optional>
#include <string>

namespace base {

// The variable's value: absent when it is unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// The system's temporary directory: TMPDIR when it is set (even empty), else "/tmp".
std::filesystem::path temp_directory();

}  // namespace base
