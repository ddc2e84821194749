#pragma once
#include <string_view>

namespace quarn {
// The bridge script's full text, injected after the page globals into every window's top frame.
extern const std::string_view bridge_script;
}  // namespace quarn
