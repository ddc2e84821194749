#pragma once
// Starting one of the platform's installed programs.
#include <string>
#include <string_view>

#include "webshell/ipc.h"

namespace quarn {

// True when the path, lower-cased with full Unicode case mapping, holds "quarn" or the brand
// word in Persian script anywhere (a folder's name counts as much as the file's).
bool is_quarn_program_path(std::string_view path);

// Strips double quotes at both ends, checks the brand ("not a Quarn program") and that the path
// exists ("not installed"), then starts it without waiting; answers null.
webshell::CommandAnswer quarn_korvel_launch(const std::string& path);
webshell::CommandAnswer korvel_launch_call(webshell::CommandCall& call);

}  // namespace quarn
