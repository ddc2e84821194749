#pragma once
// Child processes, always from an argv array (never through a shell). Children that nobody
// waits for are still reaped, so a long session leaves no zombies.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webshell/result.h"

namespace webshell {

enum class Stdio { Inherit, Null, Capture };

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no '/'
  Stdio in = Stdio::Inherit;      // Capture is not used for standard input (treated as Null)
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  std::vector<std::pair<std::string, std::string>> extra_env;  // added to (or replacing in) ours
};

struct ExitStatus {
  std::optional<int> code;    // the exit status, absent when ended by a signal
  std::optional<int> signal;  // the signal that ended it
  bool success() const { return code && *code == 0; }
};

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Each of these refuses, before anything starts, an argument or environment entry that holds a
// NUL, with the system's text for an invalid argument.

// Starts the process and waits for it. Fails with the system's text when it cannot start.
Result<ExitStatus> run_and_wait(const ProcessSpec& spec);

// Starts the process, reads the captured streams to their end, then waits for it.
Result<Captured> run_and_capture(const ProcessSpec& spec);

// Starts the process and does not wait; a child watch of the main loop collects it when it ends.
Result<void> spawn_detached(const ProcessSpec& spec);

// The path of the running program ("/proc/self/exe"), or the system's text.
Result<std::string> current_executable();

}  // namespace webshell
