#pragma once
#include <string_view>

#include "webshell/window.h"

namespace quarn {

// True exactly when `window` is the main window and its webview shows a page of the panel URL's
// host over https (any port, path, query or fragment). Some commands act only for this page:
// the grants admit other windows and other hosts of the platform domain too.
bool is_own_page(const webshell::Window& window);

// The same test on a window label and a top-level address.
bool is_own_page_at(std::string_view label, std::string_view address);

}  // namespace quarn
