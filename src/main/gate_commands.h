#pragma once
// Commands that only the application's own page may call: show the main window once the page
// is ready for it, and confirm that the caller is the own page.
#include "webshell/ipc.h"
#include "webshell/window.h"

namespace quarn {

// quarn_gate_open and quarn_gate_show: show the calling window. Nothing else changes: no focus,
// size or state.
webshell::CommandAnswer gate_open_command(const webshell::CallingPage& page);
webshell::CommandAnswer gate_show_command(const webshell::CallingPage& page);

// quarn_app_ready: answers null for the own page and changes nothing.
webshell::CommandAnswer app_ready_command(const webshell::CallingPage& page);

}  // namespace quarn
