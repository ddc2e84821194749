#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "env_guard.h"
#include "signin/cli_mode.h"
#include "signin/switch.h"

namespace {

using quarn::CliMode;

TEST(CliMode, WholeArgumentsAnywhereStateWins) {
  const struct {
    std::vector<std::string> args;
    std::optional<CliMode> mode;
  } cases[] = {
      {{"quarn-velmo"}, std::nullopt},
      {{"quarn-velmo", "--quarn-signout"}, CliMode::SignOut},
      {{"quarn-velmo", "https://app.quarn.example/", "--quarn-signout"}, CliMode::SignOut},
      {{"quarn-velmo", "--quarn-signout", "--quarn-signin-state"}, CliMode::State},
      {{"quarn-velmo", "--quarn-signin-state", "--quarn-signout"}, CliMode::State},
      {{"--quarn-signout"}, CliMode::SignOut},  // the program's own name counts too
      {{"quarn-velmo", "--quarn-signout=1"}, std::nullopt},
      {{"quarn-velmo", "--QUARN-SIGNOUT"}, std::nullopt},
      {{"quarn-velmo", "--quarn-sign"}, std::nullopt},
      {{"quarn-velmo", " --quarn-signout"}, std::nullopt},
      {{"quarn-velmo", "--quarn-signin-state-x", "--quarn-signout"}, CliMode::SignOut},
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::cli_mode_for(c.args), c.mode) << c.args.back();
}

TEST(SharedSigninSwitch, OffOnlyForZero) {
  const struct {
    std::optional<std::string> value;
    bool enabled;
  } cases[] = {
      {std::nullopt, true}, {"0", false}, {" 0 ", false}, {"\t0\n", false}, {"\xe2\x80\x83" "0", false},
      {"00", true},         {"", true},   {"1", true},    {"off", true},    {"\xff", true},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("QUARN_SHARED_SIGNIN", c.value);
    EXPECT_EQ(quarn::shared_signin_enabled(), c.enabled) << c.value.value_or("(unset)");
  }
}

}  // namespace
