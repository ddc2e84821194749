#pragma once
// Turning the korvel slot's finished download into an installed program.
#include <filesystem>
#include <optional>
#include <string>

#include "downloads/download_slot.h"
#include "webshell/ipc.h"

namespace quarn {

// Takes the download out of the slot, checks that it arrived whole ("incomplete download"
// deletes it), installs it on the blocking pool and answers the responder with an
// `InstallResult` ({"exit": ..., "path": ...}) or the error text.
void quarn_korvel_install(webshell::Responder responder, KorvelSlot& slot, std::optional<std::string> kind);

// The blocking job: an AppImage is copied into ~/Applications and made executable; a Debian
// package goes to `pkexec apt-get install -y`.
webshell::CommandAnswer install_package_task(const std::filesystem::path& download, const std::optional<std::string>& kind);

// The user's Applications folder, when HOME is set to valid UTF-8.
std::optional<std::filesystem::path> applications_folder();

}  // namespace quarn
