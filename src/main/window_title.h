#pragma once
#include <string>

namespace quarn {

inline constexpr char kEnglishTitle[] = "Lumvara";
inline constexpr char kPersianTitle[] = "\u0644\u0648\u0645\u0648\u0627\u0631\u0627";

// The main window's title, from the user's locale settings in the environment.
std::string window_title_for_locale();

// The two-letter language of LC_ALL, LC_MESSAGES or LANG (the first that has one), or "".
std::string boot_language();

}  // namespace quarn
