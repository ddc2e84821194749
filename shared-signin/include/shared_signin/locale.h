#pragma once
#include <string_view>

namespace shared_signin {

// True when the language part of a locale text ("fa_IR.UTF-8", "per", "fa@x") names Persian.
bool is_persian_language(std::string_view locale);

}  // namespace shared_signin
