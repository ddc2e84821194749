#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// One U+FFFD per maximal subpart, as the Encoding Standard decodes; well-formed text, a NUL
// and noncharacters included, comes through unchanged.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBE\xF4\x8F\xBF\xBF", "\xEF\xBF\xBE\xF4\x8F\xBF\xBF"},  // U+FFFE, U+10FFFF
      {"\xC3", kFFFD},
      {"\xC3x", kFFFD + "x"},
      {"\xE2\x82", kFFFD},
      {"\xE2\x82x", kFFFD + "x"},
      {"\xF0\x9F\x98", kFFFD},
      {"\xC0\xAF", kFFFD + kFFFD},                    // overlong
      {"\xE0\x80\x80", kFFFD + kFFFD + kFFFD},        // overlong
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},        // a surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // past U+10FFFF
      {"\xF5\x80", kFFFD + kFFFD},
      {"\x80\xBF", kFFFD + kFFFD},
      {"\xFF", kFFFD},
      {"a\xF0\x9F\x98\xC3\xA9", "a" + kFFFD + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(base::is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

// Validity agrees with GLib's check wherever the ASCII run that is read eight bytes at a time
// ends (a lead byte or a broken sequence at each offset), except that a NUL is text: GLib's
// answer for the text with each NUL made an 'A' is the reference.
TEST(Utf8, ValidityAgreesWithGlibAndTakesNul) {
  const std::string ascii(40, 'A');
  const std::string nul(1, '\0');
  const std::string endings[] = {"",           nul,        "\xc3\xa9", "\xc3",     "\xe2\x82\xac",    "\xed\xa0\x80",
                                 "\xc0\xaf", "\x80",    "\x7f",     "\xc3" + nul, nul + "\xc3\xa9", "\xf4\x90\x80\x80"};
  for (std::size_t prefix = 0; prefix <= 17; ++prefix) {
    for (const std::string& ending : endings) {
      for (const std::string& after : {std::string(), std::string("tail text"), nul + "\xff"}) {
        const std::string text = ascii.substr(0, prefix) + ending + after;
        std::string reference = text;
        for (char& c : reference)
          if (c == '\0') c = 'A';
        const bool glib = g_utf8_validate_len(reference.data(), reference.size(), nullptr);
        EXPECT_EQ(base::is_valid_utf8(text), glib) << "prefix " << prefix << ", " << testing::PrintToString(text);
      }
    }
  }
  EXPECT_TRUE(base::is_valid_utf8(std::string(3 << 20, 'Q') + "\xc3\xa9"));
  EXPECT_TRUE(base::is_valid_utf8(std::string(3 << 20, 'Q') + nul + "QQQQQQQQ"));
  EXPECT_FALSE(base::is_valid_utf8(std::string(3 << 20, 'Q') + "\xff" + std::string(100, 'Q')));
}

TEST(Utf8, DecodesCodePointsAndStepsOverBrokenSequences) {
  const struct {
    std::string in;
    std::u32string code_points;
  } cases[] = {
      {"", U""},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
      {std::string("\0z", 2), std::u32string(U"\0z", 2)},
      {"\xE2\x82z", U"\uFFFDz"},
      {"\xED\xA0\x80z", U"\uFFFD\uFFFD\uFFFDz"},
      {"\xF0\x9F\x98", U"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8_to_utf32(c.in), c.code_points) << testing::PrintToString(c.in);
    std::size_t pos = 0;
    std::u32string stepped;
    while (pos < c.in.size()) stepped += base::next_code_point(c.in, pos);
    EXPECT_EQ(pos, c.in.size());
    EXPECT_EQ(stepped, c.code_points) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, EncodesEveryLengthAtItsBounds) {
  for (const char32_t cp : {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF',
                            U'\U00010000', U'\U0010FFFF'}) {
    std::string encoded;
    base::append_utf8(encoded, cp);
    EXPECT_TRUE(base::is_valid_utf8(encoded)) << static_cast<unsigned>(cp);
    EXPECT_EQ(base::utf8_to_utf32(encoded), std::u32string(1, cp)) << static_cast<unsigned>(cp);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  const struct {
    std::string in, both, start;
  } cases[] = {
      {"", "", ""},
      {" \t\n\r\v\f", "", ""},
      {"  a b  ", "a b", "a b  "},
      {"\xC2\xA0x\xC2\xA0", "x", "x\xC2\xA0"},                            // no-break space
      {"\xE3\x80\x80x\xE2\x80\xAF\xE2\x80\xA8", "x", "x\xE2\x80\xAF\xE2\x80\xA8"},  // ideographic, narrow, line separator
      {"\xC2\x85x\xE1\x9A\x80", "x", "x\xE1\x9A\x80"},                    // next line, ogham space
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width: not white space
      {"x\xC3\xA9 ", "x\xC3\xA9", "x\xC3\xA9 "},
      {" \xD9\x81\xD8\xA7 ", "\xD9\x81\xD8\xA7", "\xD9\x81\xD8\xA7 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::trim_unicode(c.in), c.both) << testing::PrintToString(c.in);
    EXPECT_EQ(base::trim_unicode_start(c.in), c.start) << testing::PrintToString(c.in);
  }
}

}  // namespace
