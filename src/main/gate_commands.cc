#include "main/gate_commands.h"

#include "panel/own_page.h"

namespace quarn {
namespace {

webshell::CommandAnswer show_own_window(const webshell::CallingPage& page) {
  if (!is_own_page(page)) return webshell::fail("gate: not the application's own page");
  return webshell::as_answer(page.window.show());
}

}  // namespace

webshell::CommandAnswer quarn_gate_open(const webshell::CallingPage& page) { return show_own_window(page); }

webshell::CommandAnswer quarn_gate_show(const webshell::CallingPage& page) { return show_own_window(page); }

webshell::CommandAnswer quarn_app_ready(const webshell::CallingPage& page) {
  if (!is_own_page(page)) return webshell::fail("ready: not the application's own page");
  return nullptr;
}

}  // namespace quarn
