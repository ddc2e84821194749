#pragma once
// The layer's core plugins. Each has a fixed table of commands; a command's function reads its
// own arguments and gives the call's one answer.
#include <span>
#include <string_view>

#include "internal.h"

namespace webshell {

using CoreCommandFn = CommandAnswer (*)(AppState& app, CommandCall& call);

struct CoreCommand {
  std::string_view name;
  CoreCommandFn run;
};

struct CorePlugin {
  std::string_view name;
  std::span<const CoreCommand> commands;
};

std::span<const CorePlugin> core_plugins();

std::span<const CoreCommand> app_commands();
std::span<const CoreCommand> event_commands();
std::span<const CoreCommand> path_commands();
std::span<const CoreCommand> webview_commands();
std::span<const CoreCommand> window_commands();
std::span<const CoreCommand> image_commands();
std::span<const CoreCommand> menu_commands();
std::span<const CoreCommand> resources_commands();
std::span<const CoreCommand> tray_commands();

// The window a window or webview command acts on: the one named by the optional `label`
// argument, or else the caller's own.
Result<Window> target_window(AppState& app, const CommandCall& call);

}  // namespace webshell
