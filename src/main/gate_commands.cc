#include "main/gate_commands.h"

#include "panel/own_page.h"

namespace quarn {
namespace {

webshell::CommandAnswer show_own_window(const webshell::CallingPage& page) {
  if (!is_own_page(page)) return std::unexpected(std::string("gate: not the application's own page"));
  if (auto shown = page.window.show(); !shown) return std::unexpected(shown.error().message);
  return nullptr;
}

}  // namespace

webshell::CommandAnswer gate_open_command(const webshell::CallingPage& page) { return show_own_window(page); }

webshell::CommandAnswer gate_show_command(const webshell::CallingPage& page) { return show_own_window(page); }

webshell::CommandAnswer app_ready_command(const webshell::CallingPage& page) {
  if (!is_own_page(page)) return std::unexpected(std::string("ready: not the application's own page"));
  return nullptr;
}

}  // namespace quarn
