#pragma once
#include <string_view>

#include "webshell/ipc.h"

namespace quarn {

// True exactly when the calling page is in the main window and is a page of the panel URL's
// host over https (any port, path, query or fragment). Some commands act only for this page:
// the grants admit other windows and other hosts of the platform domain too. The address is the
// one the calling document had when it sent the call, not whatever the window loads since.
bool is_own_page(const webshell::CallingPage& page);

// The same test on a window label and a top-level address.
bool is_own_page_at(std::string_view label, std::string_view address);

}  // namespace quarn
