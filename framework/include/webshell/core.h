#pragma once
// The layer's own commands ("plugin:<plugin>|<command>"), so that an application's permission
// manifests can be checked against what the layer really answers.
#include <string_view>
#include <vector>

namespace webshell {

struct CorePluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

std::vector<CorePluginCommands> core_plugin_commands();

}  // namespace webshell
