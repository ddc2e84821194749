#include "main/window_title.h"

#include <glib.h>

#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/env.h"
#include "base/glib_ptr.h"
#include "base/utf8.h"
#include "shared_signin/locale.h"

namespace quarn {
namespace {

using base::env_text;
using base::trim_unicode;

// The first of LC_ALL, LC_MESSAGES, LANG that is not blank, trimmed.
std::optional<std::string> locale_setting() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env_text(name);
    if (!value) continue;
    const std::string_view trimmed = trim_unicode(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The first non-empty entry of LANGUAGE, trimmed; nothing when there is none.
std::optional<std::string> first_language_entry() {
  const auto value = env_text("LANGUAGE");
  if (!value) return std::nullopt;
  std::string_view rest = trim_unicode(*value);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = trim_unicode(rest.substr(0, colon));
    if (!entry.empty()) return std::string(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string window_title_for_locale() {
  const auto locale = locale_setting();
  if (!locale) return kEnglishTitle;
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return kEnglishTitle;
  const std::string candidate = first_language_entry().value_or(*locale);
  return shared_signin::is_persian_language(candidate) ? kPersianTitle : kEnglishTitle;
}

std::string boot_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env_text(name);
    if (!value) continue;
    const std::string_view head = std::string_view(*value).substr(0, value->find_first_of("_.-@"));
    // Full Unicode lower-casing; the result qualifies only when it is exactly two bytes.
    base::GCharPtr lowered(g_utf8_strdown(head.data(), static_cast<gssize>(head.size())));
    if (lowered && std::string_view(lowered.get()).size() == 2) return lowered.get();
  }
  return "";
}

}  // namespace quarn
