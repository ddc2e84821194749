#pragma once
// The file name under which a page's download is stored.
#include <expected>
#include <string>
#include <string_view>

namespace quarn {

// Keeps the last path component, only ASCII letters, digits, '-', '.' and '_', and no dots at
// either end; the result must be 1 to 128 bytes and name an installer we know (".exe", ".msi",
// ".appimage", ".deb" in any case). Errors: "bad installer name", "unsupported installer kind".
std::expected<std::string, std::string> sanitize_installer_name(std::string_view name);

// True when `text`, lower-cased in ASCII, ends with `suffix` (given in lower case).
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

// ASCII lower-casing; other bytes stay as they are.
std::string ascii_lower(std::string_view text);

}  // namespace quarn
