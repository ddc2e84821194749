// The layer's own commands, named "plugin:<plugin>|<command>".
#include "core/core_commands.h"

#include <string_view>

namespace webshell {

// False means that no answer was given, so the caller still has the call to deal with; true means
// it was answered once here.
bool handle_core_command(AppState& app, CommandCall& call) {
  const std::string_view name = call.command;
  constexpr std::string_view kPrefix = "plugin:";
  const auto bar = name.find('|');
  if (!name.starts_with(kPrefix) || bar == std::string_view::npos) return false;
  // The prefix holds no '|', so this length cannot go below zero: "plugin:path|join" gives "path"
  // and "join".
  const std::string_view plugin = name.substr(kPrefix.size(), bar - kPrefix.size());
  const std::string_view command = name.substr(bar + 1);
  for (const CorePlugin& entry : core_plugins()) {
    if (entry.name != plugin) continue;
    for (const CoreCommand& c : entry.commands) {
      if (c.name != command) continue;
      call.responder.answer(c.run(app, call));
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace webshell
