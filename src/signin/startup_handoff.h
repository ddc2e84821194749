#pragma once
// At start-up, a stored shared sign-in is renewed and handed to the panel through the
// platform's sign-in hand-off address.
#include <string>

namespace quarn {

// The first address of the main window: the hand-off address when one was made, otherwise
// the start address. Logs one line; never fails.
std::string start_shared_signin(const std::string& start_address);

}  // namespace quarn
