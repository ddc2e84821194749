#pragma once
// Noticing a sign-out made elsewhere: a newer signed-out stamp clears this shell's site data and
// sends the main window back to its start address.
#include <atomic>
#include <cstdint>
#include <string>

#include "webshell/window.h"

namespace quarn {

// The stamp this process last acted on or started from. A check claims a newer stamp with a
// compare-and-exchange, so each stamp is acted on once.
extern std::atomic<std::int64_t> last_signed_out_seen;

// True while watching should go on: the window's address can still be read (or a reload after
// a newer stamp was accepted).
bool check_signed_out_elsewhere(const webshell::Window& window, const std::string& start_address);

// The watcher thread's body: checks every 1.5 s until a check answers false.
void watch_signed_out(webshell::Window window, std::string start_address);

// The main window's event handler: a check whenever it gains focus.
void on_main_window_event(const webshell::Window& window, webshell::WindowEvent event,
                          const std::string& start_address);

}  // namespace quarn
