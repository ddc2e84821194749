#pragma once
// Control of the local remote-desktop engine and its user service. Only the remote-desktop
// build acts; every other build answers "not the remote-desktop app".
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/ipc.h"

namespace quarn {

inline constexpr char kEngineFileName[] = "quarnremotedesktop";
inline constexpr char kEngineService[] = "quarn-remote-desktop.service";

// True when the panel address that this build was made for names the remote-desktop panel.
bool is_remote_desktop_build();
bool is_remote_desktop_panel_url(std::string_view panel_url);

// Where the engine may be, in order: the folder "engine" beside the running program (when its
// path is known), then /opt/quarn-remote-desktop, then /usr/bin.
std::vector<std::filesystem::path> remote_engine_candidates(const std::optional<std::filesystem::path>& program);

// The first candidate that is a regular file after following links; looked for on every call.
std::optional<std::filesystem::path> find_remote_engine_in(const std::vector<std::filesystem::path>& candidates);
std::optional<std::filesystem::path> find_remote_engine();

// Runs the engine with one option, APPDIR set to its folder and standard input from the null
// device; gives its standard output, invalid UTF-8 replaced and trimmed, or the system's text.
webshell::Result<std::string> run_engine_capture(const std::filesystem::path& engine, std::string_view option);

std::string engine_not_installed();

// At least 8 characters, at most 128 bytes, and no double or single quote.
bool password_acceptable(std::string_view password);

// The engine's "--quarn-info" output as the `EngineInfo` answer: the first line that begins
// (after blanks) with "{", parsed, with "installed" true and "id" null unless "service" is true.
nlohmann::json engine_info_from_output(std::string_view output);

webshell::CommandAnswer quarn_rd_start();
webshell::CommandAnswer quarn_rd_set_password(const std::string& password);
webshell::CommandAnswer quarn_rd_new_password();
webshell::CommandAnswer quarn_rd_info();

}  // namespace quarn
