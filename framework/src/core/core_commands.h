#pragma once
// Each core plugin answers its own commands; a plugin gives false for a name it does not know.
#include <functional>
#include <span>
#include <string_view>

#include "internal.h"

namespace webshell {

struct CorePlugin {
  std::string_view name;
  bool (*handle)(AppState& app, CommandCall& call, std::string_view command);
};

std::span<const CorePlugin> core_plugins();

bool handle_event_command(AppState& app, CommandCall& call, std::string_view command);

}  // namespace webshell
