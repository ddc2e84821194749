/*
 * Gathers the command tables of the core plugins into one list, which handle_core_command searches
 * and core_plugin_commands turns into bare names. Both read the same list, so a plugin added to it
 * shows up in each. It also finds the window that a command acts on.
 */
#include "core/core_commands.h"
#include "webshell/args.h"
#include "webshell/core.h"

namespace webshell {

std::span<const CorePlugin> core_plugins() {
  // Static, because the returned span points into this array.
  static const CorePlugin kPlugins[] = {
      {"app", app_commands()},         {"event", event_commands()}, {"image", image_commands()},
      {"menu", menu_commands()},       {"path", path_commands()},   {"resources", resources_commands()},
      {"tray", tray_commands()},       {"webview", webview_commands()}, {"window", window_commands()},
  };
  return kPlugins;
}

std::vector<CorePluginCommands> core_plugin_commands() {
  std::vector<CorePluginCommands> out;
  for (const CorePlugin& plugin : core_plugins()) {
    CorePluginCommands entry{plugin.name, {}};
    for (const CoreCommand& command : plugin.commands) entry.commands.push_back(command.name);
    out.push_back(std::move(entry));
  }
  return out;
}

Result<Window> target_window(AppState& app, const CommandCall& call) {
  auto label = args::optional_text(call, "label");
  if (!label) return std::unexpected(label.error());
  // Only a missing label means the caller's window; an unknown one is an error.
  if (!*label) return args::calling_window(call);
  if (auto window = app.find_window(**label)) return Window(window);
  return fail("window not found");
}

}  // namespace webshell
