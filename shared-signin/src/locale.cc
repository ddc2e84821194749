/*
 * Tells whether a locale name is Persian from its leading language code alone, ignoring ASCII
 * case: "FA_IR.UTF-8" is cut to "FA", lowered to "fa" and matches.
 */
#include "shared_signin/locale.h"

#include <array>
#include <string>

#include "base/utf8.h"

namespace shared_signin {

bool is_persian_language(std::string_view locale) {
  const std::string_view trimmed = base::trim_unicode(locale);
  // Without a separator cut is npos, and substr keeps the whole text.
  const std::size_t cut = trimmed.find_first_of("_.-@");
  std::string language(trimmed.substr(0, cut));
  if (language.empty()) return false;
  for (char& c : language)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::array<std::string_view, 5> kPersian = {"fa", "fas", "per", "pes", "prs"};
  for (auto code : kPersian)
    if (language == code) return true;
  return false;
}

}  // namespace shared_signin
