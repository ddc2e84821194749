// The layer's own commands, named "plugin:<plugin>|<command>".
#include "core/core_commands.h"

#include <string_view>

namespace webshell {

bool handle_core_command(AppState& app, CommandCall& call) {
  const std::string_view name = call.command;
  const auto bar = name.find('|');
  if (!name.starts_with("plugin:") || bar == std::string_view::npos) return false;
  const std::string_view plugin = name.substr(7, bar - 7);
  const std::string_view command = name.substr(bar + 1);
  for (const auto& entry : core_plugins())
    if (entry.name == plugin) return entry.handle(app, call, command);
  return false;
}

}  // namespace webshell
