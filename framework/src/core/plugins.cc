#include "core/core_commands.h"

namespace webshell {

std::span<const CorePlugin> core_plugins() {
  static const CorePlugin kPlugins[] = {
      {"event", handle_event_command},
  };
  return kPlugins;
}

}  // namespace webshell
