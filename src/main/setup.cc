#include "main/setup.h"

#include <cstdio>
#include <cstdlib>

#include "downloads/download_slot.h"
#include "main/init_script.h"
#include "main/webview_policy.h"
#include "main/window_title.h"
#include "signin/startup_handoff.h"
#include "signin/switch.h"
#include "signin/watcher.h"
#include "webshell/url.h"

namespace quarn {

bool begins_with_http(std::string_view address) {
  // Case-insensitive: a start address "HTTPS://..." is accepted by start-up and kept verbatim,
  // so it must still open as an external address and get the permission policy.
  if (address.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = address[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "http"[i]) return false;
  }
  return true;
}

webshell::Result<void> setup_shell(webshell::App& app, ShellStart start) {
  app.manage(std::make_shared<UpdateSlot>());
  app.manage(std::make_shared<KorvelSlot>());

  // A stored shared sign-in turns into a hand-off address, loaded first and used for nothing
  // else: the page globals, the policy and the watchers keep the start address.
  const std::string first_address =
      start.first_address.valid() ? start.first_address.get() : start_shared_signin(start.start_address);

  webshell::WindowSpec spec;
  spec.label = "main";
  if (begins_with_http(first_address)) {
    const auto parsed = webshell::Url::parse(first_address);
    if (!parsed) {
      std::fprintf(stderr, "invalid start address: %s\n", parsed.error().message.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
    spec.url = parsed->href();
  } else {
    spec.url = "index.html";
    spec.local = true;
  }
  spec.title = start.title;
  spec.width = 1280;
  spec.height = 800;
  spec.min_size = std::pair{480.0, 360.0};
  spec.maximized = true;
  spec.visible = true;
  spec.focus = true;
  spec.init_script = main_window_init_script(start.start_address, boot_language());

  auto window = app.create_window(std::move(spec));
  if (!window) return std::unexpected(window.error());

  (void)window->with_webview(enable_webrtc_hook);
  if (begins_with_http(start.start_address)) {
    std::optional<std::string> captured;
    if (const auto parsed = webshell::Url::parse(start.start_address); parsed && parsed->host())
      captured = std::string(*parsed->host());
    (void)window->with_webview([&captured](WebKitWebView* webview) {
      permission_request_hook(std::move(captured), webview);
    });
  }

  if (shared_signin_enabled()) {
    window->on_event([start_address = start.start_address](const webshell::Window& w, webshell::WindowEvent event) {
      on_main_window_event(w, event, start_address);
    });
    watch_signed_out(*window, start.start_address);
  }
  return {};
}

}  // namespace quarn
