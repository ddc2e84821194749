#include "main/gate_commands.h"

#include "panel/own_page.h"

namespace quarn {
namespace {

webshell::CommandAnswer show_own_window(const webshell::CallingPage& page) {
  if (!is_own_page(page)) return webshell::fail("gate: not the application's own page");
  return webshell::as_answer(page.window.show());
}

}  // namespace

webshell::CommandAnswer gate_open_command(const webshell::CallingPage& page) { return show_own_window(page); }

webshell::CommandAnswer gate_show_command(const webshell::CallingPage& page) { return show_own_window(page); }

webshell::CommandAnswer app_ready_command(const webshell::CallingPage& page) {
  if (!is_own_page(page)) return webshell::fail("ready: not the application's own page");
  return nullptr;
}

}  // namespace quarn
