#include <gtest/gtest.h>

#include <string>

#include "bridge/bridge_script.h"
#include "main/init_script.h"

namespace {

TEST(QuotedScriptString, EscapesWhatWouldNotReadBackUnchanged) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"plain https://a/b?c=d", "\"plain https://a/b?c=d\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {std::string("a\0" "1", 3), "\"a\\u{0}1\""},  // not an octal escape
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"e\xcc\x81", "\"e\\u{301}\""},                 // combining acute accent
      {"\xd9\x84\xd9\x88", "\"\xd9\x84\xd9\x88\""},  // Persian letters stay
      {"\xe2\x80\xa8", "\"\\u{2028}\""},
      {"\xc2\xad", "\"\\u{ad}\""},  // soft hyphen, a format character
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::quoted_script_string(c.in), c.out) << c.in;
}

TEST(InitScript, PageGlobalsThenTheBridge) {
  const std::string script = quarn::main_window_init_script("https://app.quarn.example/app/velmo?a=\"1\"", "fa");
  const std::string head =
      "window.__QN_PANEL_URL=\"https://app.quarn.example/app/velmo?a=\\\"1\\\"\";\n"
      "window.__QN_BOOT_LANG=\"fa\";\n";
  ASSERT_EQ(script.substr(0, head.size()), head);
  EXPECT_EQ(script.substr(head.size()), std::string(quarn::bridge_script));

  const std::string empty_lang = "window.__QN_PANEL_URL=\"x\";\nwindow.__QN_BOOT_LANG=\"\";\n";
  EXPECT_EQ(quarn::main_window_init_script("x", "").substr(0, empty_lang.size()), empty_lang);

  const std::string opened = quarn::opened_window_init_script("https://p/");
  EXPECT_EQ(opened, "window.__QN_PANEL_URL=\"https://p/\";\n" + std::string(quarn::bridge_script));
}

}  // namespace
