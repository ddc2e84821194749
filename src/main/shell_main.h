#pragma once

namespace quarn {

// The program's entry: manifest, command-line modes, environment defaults, start address,
// title, then the application's event loop. Ends the process; never returns.
[[noreturn]] void shell_main(int argc, char** argv);

}  // namespace quarn
