#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tts/tts_commands.h"

namespace {

using quarn::tts_rate_argument;

TEST(TtsRate, MapsTheRateOntoTheEngineScale) {
  struct Case {
    std::optional<float> rate;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "0"},  // absent and null both read as absent
      {1.0f, "0"},
      {0.5f, "-50"},
      {2.0f, "100"},
      {3.0f, "100"},
      {5.0f, "100"},
      {0.05f, "-90"},
      {0.0f, "-90"},
      {-0.0f, "-90"},
      {-1.0f, "-90"},
      {0.1f, "-90"},
      {1.125f, "13"},   // 12.5: halves away from zero
      {0.875f, "-13"},  // -12.5
      {1.004f, "0"},
      {1.006f, "1"},
      {1.5f, "50"},
      {1.999f, "100"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tts_rate_argument(c.rate), c.expected) << (c.rate ? std::to_string(*c.rate) : "absent");
}

TEST(TtsLanguage, KeepsThePartBeforeTheFirstSeparator) {
  struct Case {
    const char* lang;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"", ""}, {"-x", ""}, {"_x", ""},
      {"EN-us", "EN"},  // letters keep their case
      {"zh_Hant-TW", "zh"}, {"sr-Latn_RS", "sr"},
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::tts_language_argument(c.lang), c.expected) << c.lang;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TtsText, CutsAtFourHundredCharactersNotBytes) {
  const std::string persian = repeat("سلام ", 100);  // 500 characters, 900 bytes
  const std::string_view cut = quarn::first_characters(persian, quarn::kTtsMaxCharacters);
  EXPECT_EQ(cut, repeat("سلام ", 80));
  EXPECT_EQ(cut.size(), 720u);

  const std::string padded = " " + repeat("a", 398) + " ";
  EXPECT_EQ(quarn::first_characters(padded, quarn::kTtsMaxCharacters), padded);  // spaces kept

  const std::string mixed = repeat("a", 399) + "😀b";  // a four-byte character at the edge
  EXPECT_EQ(quarn::first_characters(mixed, quarn::kTtsMaxCharacters), repeat("a", 399) + "😀");
  EXPECT_EQ(quarn::first_characters("", quarn::kTtsMaxCharacters), "");
}

TEST(TtsText, BlankMeansOnlyUnicodeWhiteSpace) {
  for (const std::string text : {"", " ", "\t\n\r\v\f", "\u00a0\u2003\u3000\u2028", " \u200a "})
    EXPECT_TRUE(quarn::is_blank_text(text)) << text;
  // A zero-width space is a format character, not white space; a text with a letter is spoken.
  for (const std::string text : {"\u200b", " a ", "\u00a0س", "."}) EXPECT_FALSE(quarn::is_blank_text(text)) << text;

  // Blanks beyond the first 400 characters do not save a blank beginning.
  const std::string blank_then_word = std::string(400, ' ') + "word";
  EXPECT_TRUE(quarn::is_blank_text(quarn::first_characters(blank_then_word, quarn::kTtsMaxCharacters)));
}

TEST(TtsSpeak, ArgumentsEndOptionsBeforeTheText) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(quarn::tts_speak_arguments("سلام", std::string("fa-IR"), 1.0f), (Args{"-r", "0", "-l", "fa", "--", "سلام"}));
  EXPECT_EQ(quarn::tts_speak_arguments("hello", std::nullopt, std::nullopt), (Args{"-r", "0", "--", "hello"}));
  EXPECT_EQ(quarn::tts_speak_arguments("-C now", std::string(""), 0.5f), (Args{"-r", "-50", "-l", "", "--", "-C now"}));
}

}  // namespace
