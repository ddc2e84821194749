#pragma once
// Commands that only the application's own page may call: show the main window once the page
// is ready for it, and confirm that the caller is the own page.
#include "webshell/ipc.h"
#include "webshell/window.h"

namespace quarn {

// Both show the calling window. Nothing else changes: no focus, size or state.
webshell::CommandAnswer quarn_gate_open(const webshell::CallingPage& page);
webshell::CommandAnswer quarn_gate_show(const webshell::CallingPage& page);

// Answers null for the own page and changes nothing.
webshell::CommandAnswer quarn_app_ready(const webshell::CallingPage& page);

}  // namespace quarn
