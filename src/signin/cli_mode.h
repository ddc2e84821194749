#pragma once
// The program as a small command-line tool for the shared sign-in; no window opens.
#include <optional>
#include <string>
#include <vector>

namespace quarn {

enum class CliMode { State, SignOut };

// "--quarn-signin-state" anywhere wins over "--quarn-signout" anywhere; whole arguments only.
std::optional<CliMode> cli_mode_for(const std::vector<std::string>& args);

// Prints the outcome line and ends the process (status 0, or 2 after a failed sign-out).
[[noreturn]] void signin_cli_mode(CliMode mode);

}  // namespace quarn
