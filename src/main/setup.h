#pragma once
#include <future>
#include <string>

#include "webshell/app.h"

namespace quarn {

// What start-up hands to the set-up step, once.
struct ShellStart {
  std::string title;
  std::string start_address;
  // The start-up sign-in hand-off, already under way while GTK and WebKit start; when it is
  // not valid, the set-up step runs the hand-off itself.
  std::shared_future<std::string> first_address;
};

// Registers the download slots, creates the main window with its scripts and webview hooks,
// and starts watching for a sign-out made elsewhere.
webshell::Result<void> setup_shell(webshell::App& app, ShellStart start);

// True when `address` begins with "http" (any case), the test for an external first address.
bool begins_with_http(std::string_view address);

}  // namespace quarn
