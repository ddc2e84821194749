#pragma once
// Text helpers shared by the platform's shells: UTF-8 validity and Unicode white-space trimming.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

bool is_valid_utf8(std::string_view bytes);

// True for the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Removes Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Decodes one code point at `pos` of valid UTF-8, advancing `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// An environment variable as text: absent when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace shared_signin
