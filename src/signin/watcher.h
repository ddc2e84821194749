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

// Starts the watch and returns: a check every 1.5 s on the main loop, the first 1.5 s from now,
// until one answers false; then the watch lets go of the window and the address. Nothing in the
// check blocks (the stamp is read without waiting, the window calls run in place).
void watch_signed_out(webshell::Window window, std::string start_address);

// The main window's event handler: a check whenever it gains focus.
void on_main_window_event(const webshell::Window& window, webshell::WindowEvent event,
                          const std::string& start_address);

}  // namespace quarn
