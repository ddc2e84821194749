#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "env_guard.h"
#include "main/window_title.h"
#include "shared_signin/locale.h"

namespace {

using Opt = std::optional<std::string>;
constexpr auto kNone = std::nullopt;

struct LocaleEnv {
  Opt language, lc_all, lc_messages, lang;
};

void apply(EnvGuard& env, const LocaleEnv& e) {
  env.set("LANGUAGE", e.language);
  env.set("LC_ALL", e.lc_all);
  env.set("LC_MESSAGES", e.lc_messages);
  env.set("LANG", e.lang);
}

TEST(WindowTitle, ChosenFromTheLocale) {
  const std::string en = quarn::kEnglishTitle, fa = quarn::kPersianTitle;
  const struct {
    LocaleEnv env;
    std::string title;
  } cases[] = {
      {{kNone, kNone, kNone, "fa_IR.UTF-8"}, fa},
      {{"fa:en", kNone, kNone, "en_US.UTF-8"}, fa},
      {{"en", kNone, kNone, "fa_IR.UTF-8"}, en},
      {{"fa", kNone, kNone, kNone}, en},
      {{"fa", kNone, kNone, "C.UTF-8"}, en},
      {{"fa", kNone, kNone, "POSIX"}, en},
      {{"fa", kNone, kNone, "C"}, en},
      {{kNone, kNone, kNone, "POSIX.UTF-8"}, en},
      {{kNone, "   ", kNone, "fa_IR"}, fa},
      {{kNone, "en_US.UTF-8", kNone, "fa_IR.UTF-8"}, en},
      {{kNone, kNone, "fa_IR", "en_US"}, fa},
      {{"::  : fa_IR:en", kNone, kNone, "en_US"}, fa},
      {{" : ", kNone, kNone, "fa_IR"}, fa},
      {{kNone, kNone, kNone, "FA"}, fa},
      {{kNone, kNone, kNone, "fas-IR"}, fa},
      {{kNone, kNone, kNone, "fa@latin"}, fa},
      {{kNone, kNone, kNone, "fars"}, en},
      {{kNone, kNone, kNone, "f"}, en},
      {{kNone, "\xff\xfe", kNone, "fa_IR"}, fa},  // not UTF-8: as if unset
      {{kNone, kNone, kNone, kNone}, en},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    apply(env, c.env);
    EXPECT_EQ(quarn::window_title_for_locale(), c.title)
        << "LANGUAGE=" << c.env.language.value_or("-") << " LC_ALL=" << c.env.lc_all.value_or("-")
        << " LANG=" << c.env.lang.value_or("-");
  }
}

TEST(PersianLanguage, LanguagePartDecides) {
  for (const char* yes : {"fa", "FA", "fas", "per", "pes", "prs", " fa_IR ", "fa.UTF-8", "Fa-IR", "fa@x"})
    EXPECT_TRUE(shared_signin::is_persian_language(yes)) << yes;
  for (const char* no : {"", "  ", "_fa", "f", "fars", "en_US", "far", "fa\xc3\xa9", "\xd9\x81\xd8\xa7"})
    EXPECT_FALSE(shared_signin::is_persian_language(no)) << no;
}

TEST(BootLanguage, FirstTwoLetterLanguageOfTheLocaleVariables) {
  const struct {
    LocaleEnv env;
    std::string lang;
  } cases[] = {
      {{kNone, "C", kNone, "fa_IR.UTF-8"}, "fa"},
      {{kNone, "fa_IR", kNone, "en_US"}, "fa"},
      {{kNone, kNone, kNone, "en-US"}, "en"},
      {{kNone, "POSIX", "C.UTF-8", "fil_PH"}, ""},
      {{kNone, "fil_PH", kNone, "DE_de"}, "de"},
      {{kNone, "", "", "fa"}, "fa"},
      {{"fa", kNone, kNone, kNone}, ""},  // LANGUAGE is not consulted
      {{kNone, kNone, kNone, kNone}, ""},
      {{kNone, "\xff\xfe", kNone, "ru_RU"}, "ru"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    apply(env, c.env);
    EXPECT_EQ(quarn::boot_language(), c.lang) << "LC_ALL=" << c.env.lc_all.value_or("-")
                                              << " LANG=" << c.env.lang.value_or("-");
  }
}

}  // namespace
