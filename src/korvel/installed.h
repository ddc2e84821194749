#pragma once
// The programs installed as AppImages in ~/Applications.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webshell/ipc.h"

namespace quarn {

// Lists the folder on the blocking pool and answers the array of `InstalledProgram`s.
void quarn_korvel_installed(webshell::Responder responder);

// The job: one {"key", "location", "name", "version"} object per entry whose name ends with
// ".appimage" in any case, in the order the directory gives; [] when there is no folder.
nlohmann::json list_installed_programs_task();

// The name without every trailing ".AppImage" (exact case).
std::string program_name(std::string_view file_name);

// The first run of digits and dots that holds a dot and begins with a digit, without dots at
// its ends; "" when there is none.
std::string program_version(std::string_view file_name);

}  // namespace quarn
