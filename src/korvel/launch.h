#pragma once
// Starting one of the platform's installed programs.
#include <string>
#include <string_view>

#include "webshell/ipc.h"

namespace quarn {

// True when the path, lower-cased with full Unicode case mapping, holds "quarn" or the brand
// word in Persian script anywhere (a folder's name counts as much as the file's).
bool is_quarn_program_path(std::string_view path);

// Strips double quotes at both ends and resolves the path (".." and symbolic links), then checks
// the brand of both the given and the resolved path ("not a Quarn program") and that the program
// exists ("not installed"), and starts the resolved path without waiting; answers null.
webshell::CommandAnswer quarn_korvel_launch(const std::string& path);

}  // namespace quarn
