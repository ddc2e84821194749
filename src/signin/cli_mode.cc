#include "signin/cli_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "quarn/build_config.h"
#include "shared_signin/context.h"
#include "shared_signin/sign_out.h"
#include "shared_signin/vault.h"

namespace quarn {

std::optional<CliMode> cli_mode_for(const std::vector<std::string>& args) {
  const auto has = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
  if (has("--quarn-signin-state")) return CliMode::State;
  if (has("--quarn-signout")) return CliMode::SignOut;
  return std::nullopt;
}

void signin_cli_mode(CliMode mode) {
  int status = 0;
  {
    shared_signin::SigninContext context = shared_signin::make_signin_context(build::kPlatformBase);
    if (mode == CliMode::State) {
      const auto record = shared_signin::read_shared_record(context.vault);
      std::fputs(record && *record ? "shared sign-in: signed in\n" : "shared sign-in: signed out\n", stdout);
    } else {
      const auto removed = shared_signin::shared_sign_out(context);
      if (!removed) {
        std::fprintf(stderr, "shared sign-in: sign-out failed (%s)\n", removed.error().text().c_str());
        status = 2;
      } else {
        std::fputs(*removed ? "shared sign-in: signed out (record removed)\n" : "shared sign-in: signed out (no record)\n",
                   stdout);
      }
    }
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quarn
