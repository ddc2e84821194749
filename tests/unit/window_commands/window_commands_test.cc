#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "panel/panel.h"
#include "main/window_commands.h"
#include "webshell/runtime.h"

namespace {

using quarn::AddressRefusal;
using quarn::LogicalSize;

TEST(WindowLabel, KeepsAsciiLettersDigitsUnderscoreAndHyphenUpToFortyEight) {
  struct Case {
    std::optional<std::string> label;
    std::string expected;
  };
  const std::string sixty(60, 'q');
  const std::vector<Case> cases = {
      {std::nullopt, "quarn-game"},
      {"quarn-battle-1", "quarn-battle-1"},
      {"battle royale!", "battleroyale"},
      {sixty, std::string(48, 'q')},
      {"*****", "quarn-game"},
      {"کوارن", "quarn-game"},
      {"", "quarn-game"},
      {"main", "main"},
      {"private-a.b/c d", "private-abcd"},
      {"é1_٣x", "1_x"},  // non-ASCII letters and digits go, ASCII around them stays
      {std::string(47, 'a') + "!!bc", std::string(47, 'a') + "b"},  // dropped characters do not count
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::sanitize_window_label(c.label), c.expected) << c.label.value_or("<absent>");
}

TEST(WindowTitle, AbsentGetsTheBrandWordEmptyStaysEmpty) {
  EXPECT_EQ(quarn::title_or_default(std::nullopt), "کوارن");
  EXPECT_EQ(quarn::title_or_default(std::nullopt).size(), 10u);
  EXPECT_EQ(quarn::title_or_default(std::string()), "");
  EXPECT_EQ(quarn::title_or_default(std::string("Battle")), "Battle");
}

struct SizeCase {
  std::optional<double> width, height;
  LogicalSize expected;
};

TEST(WindowCtlSize, DefaultsThenBoundsBelowThenAbove) {
  const std::vector<SizeCase> cases = {
      {std::nullopt, std::nullopt, {1280, 800}},
      {100, 100, {320, 240}},
      {10000, 10000, {7680, 4320}},
      {1000.25, 239.5, {1000.25, 240}},
      {320, 240, {320, 240}},
      {7680, 4320, {7680, 4320}},
      {319.99, 4320.01, {320, 4320}},
      {-5, 0, {320, 240}},
      {640.5, std::nullopt, {640.5, 800}},
      {std::nullopt, 333.75, {1280, 333.75}},
  };
  for (const auto& c : cases) {
    const LogicalSize got = quarn::window_ctl_size(c.width, c.height);
    EXPECT_EQ(got, c.expected) << got.width << " x " << got.height;
  }
}

TEST(OpenedWindowSize, DefaultsThenBoundsBelowThenAbove) {
  const std::vector<SizeCase> cases = {
      {std::nullopt, std::nullopt, {1280, 800}},
      {200, 200, {480, 360}},
      {479.5, 359.5, {480, 360}},
      {10000, 5000, {7680, 4320}},
      {1024, std::nullopt, {1024, 800}},
      // Whole pixels, rounded as "size" rounds them: a new window is not a pixel short.
      {480.9, 360.4, {481, 360}},
      {480.5, 360.25, {481, 360}},
      {1023.49, 799.5, {1023, 800}},
  };
  for (const auto& c : cases) {
    const LogicalSize got = quarn::opened_window_size(c.width, c.height);
    EXPECT_EQ(got, c.expected) << got.width << " x " << got.height;
  }
}

TEST(PlatformAddress, HttpsOnThePanelHostOnly) {
  const std::string panel(quarn::kPanelUrl);
  struct Accepted {
    const char* url;
    const char* href;
  };
  const std::vector<Accepted> accepted = {
      {"https://app.quarn.example/app/velmo", "https://app.quarn.example/app/velmo"},
      {"https://app.quarn.example:8443/x?y#z", "https://app.quarn.example:8443/x?y#z"},
      {"HTTPS://APP.QUARN.EXAMPLE", "https://app.quarn.example/"},
      {"https://user:pw@app.quarn.example/", "https://user:pw@app.quarn.example/"},
  };
  for (const auto& c : accepted) {
    const auto got = quarn::platform_address(panel, c.url);
    ASSERT_TRUE(got) << c.url;
    EXPECT_EQ(got->href(), c.href);
  }

  struct Refused {
    const char* url;
    AddressRefusal why;
  };
  const std::vector<Refused> refused = {
      {"http://app.quarn.example/app/velmo", AddressRefusal::ForeignHost},
      {"https://quarn.example/", AddressRefusal::ForeignHost},
      {"https://www.quarn.example/", AddressRefusal::ForeignHost},
      {"https://app.quarn.example.other.test/", AddressRefusal::ForeignHost},
      {"https://other.test/?h=app.quarn.example", AddressRefusal::ForeignHost},
      {"wss://app.quarn.example/", AddressRefusal::ForeignHost},
      {"file:///app/velmo", AddressRefusal::ForeignHost},
      {"/app/velmo", AddressRefusal::BadAddress},
      {"app.quarn.example/app/velmo", AddressRefusal::BadAddress},
      {"", AddressRefusal::BadAddress},
      {"https://", AddressRefusal::BadAddress},
  };
  for (const auto& c : refused) {
    const auto got = quarn::platform_address(panel, c.url);
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error(), c.why) << c.url;
  }

  const auto no_panel = quarn::platform_address("not an address", "https://app.quarn.example/");
  ASSERT_FALSE(no_panel);
  EXPECT_EQ(no_panel.error(), AddressRefusal::NoPanelAddress);
}

// A window that is gone refuses every operation with the layer's own text, and every op makes
// at least one call whose error reaches the page, so none of them answers null here (the calls
// whose errors are ignored fail alongside it). An unknown op is refused before any window call,
// so it keeps its own text.
TEST(WindowCtl, AClosedWindowAnswersTheLayersErrorTextForTheAnsweredCall) {
  webshell::detail::mark_main_thread();  // window calls then run inline, on this thread
  auto state = std::make_shared<webshell::WindowState>();
  state->label = "quarn-battle-1";
  state->open = false;
  const webshell::Window window(state);
  constexpr char kClosed[] = "the window has been closed";

  struct Case {
    std::string op;
    std::optional<double> width, height;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"size", std::nullopt, std::nullopt, kClosed},  // leaving fullscreen/maximized: ignored; resizing: answered
      {"size", 100, 10000, kClosed},
      {"close", std::nullopt, std::nullopt, kClosed},
      {"front", std::nullopt, std::nullopt, kClosed},  // showing: ignored; focusing: answered
      {"maximize", std::nullopt, std::nullopt, kClosed},
      {"framed", std::nullopt, std::nullopt, kClosed},
      {"frameless", std::nullopt, std::nullopt, kClosed},
      {"fullscreen", 640, 480, kClosed},
      {"Size", std::nullopt, std::nullopt, "quarn_window_ctl: unknown op"},
      {"", std::nullopt, std::nullopt, "quarn_window_ctl: unknown op"},
  };
  for (const auto& c : cases) {
    const auto answer = quarn::quarn_window_ctl(window, c.op, c.width, c.height);
    ASSERT_FALSE(answer) << c.op << " answered " << answer->dump();
    EXPECT_EQ(answer.error().message, c.error) << c.op;
  }
}

}  // namespace
