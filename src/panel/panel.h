#pragma once
// The build's fixed panel address and the start address chosen from the command line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/build_config.h"

namespace quarn {

inline constexpr std::string_view kPanelUrl = build::kPanelUrl;

// The start address: the first argument after the program's name when it is an https address
// on the panel URL's host, verbatim; otherwise the panel URL.
std::string choose_start_address(const std::vector<std::string>& args);

// True when `address` is https on the panel URL's host (any port, path, query, fragment).
bool is_https_on_panel_host(std::string_view address);

}  // namespace quarn
