#pragma once
// The main window's initialization script: the page globals, then the bridge script.
#include <string>
#include <string_view>

namespace quarn {

// `text` as a script string literal between double quotes that the page reads back exactly.
std::string quoted_script_string(std::string_view text);

// "window.__QN_PANEL_URL=..." and "window.__QN_BOOT_LANG=..." lines, then the bridge script.
std::string main_window_init_script(std::string_view start_address, std::string_view boot_language);

// The script of windows opened by pages: only the panel URL line, then the bridge script.
std::string opened_window_init_script(std::string_view panel_url);

}  // namespace quarn
