#pragma once
// UTF-8 text and Unicode white space. Well-formed means what the Unicode Standard says: no
// overlong forms, no surrogates, nothing past U+10FFFF; a NUL is a character like any other.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

bool is_valid_utf8(std::string_view bytes);

// The text with each ill-formed sequence replaced by one U+FFFD per maximal subpart, as the
// Encoding Standard decodes.
std::string utf8_lossy(std::string_view bytes);

// Decodes the code point that starts at `pos` (which must be inside `text`) and moves `pos`
// past it; an ill-formed sequence gives U+FFFD and `pos` moves past its maximal subpart.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Every code point of the text, ill-formed sequences decoded as U+FFFD.
std::u32string utf8_to_utf32(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// True for the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Removes Unicode white space at the start, or at both ends, of well-formed text.
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode(std::string_view text);

}  // namespace base
