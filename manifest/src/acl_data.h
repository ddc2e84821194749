#pragma once
// The access-control data of manifest/data/acl.json, compiled in (see manifest/tools/).
#include <span>
#include <string_view>

namespace quarn::manifest::data {

struct PluginCommands {
  std::string_view plugin;                    // "window"
  std::span<const std::string_view> granted;  // in the plugin's default group
  std::span<const std::string_view> other;    // the layer has them; no page is granted them
};

// The shell's own commands.
extern const std::span<const std::string_view> application_commands;
// Members of the "core" manifest's default group, in order.
extern const std::span<const std::string_view> core_default_members;
// The window-label globs of every grant, in order.
extern const std::span<const std::string_view> grant_window_labels;
// The layer's core plugins, by name.
extern const std::span<const PluginCommands> plugin_commands;

}  // namespace quarn::manifest::data
