#include "signin/watcher.h"

#include <chrono>

#include "shared_signin/signin_dir.h"
#include "webshell/runtime.h"
#include "webshell/url.h"

namespace quarn {

std::atomic<std::int64_t> last_signed_out_seen{0};

namespace {

// True for the one caller that moves the seen stamp up to `stamp`. Two checks may read the same
// new stamp at once; only the one that claims it clears and reloads the window.
bool claim_stamp(std::int64_t stamp) {
  std::int64_t seen = last_signed_out_seen.load();
  while (stamp > seen) {
    if (last_signed_out_seen.compare_exchange_weak(seen, stamp)) return true;
  }
  return false;
}

}  // namespace

bool check_signed_out_elsewhere(const webshell::Window& window, const std::string& start_address) {
  const std::int64_t stamp = shared_signin::read_signed_out_at(shared_signin::signin_dir());
  if (claim_stamp(stamp)) {
    shared_signin::signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    if (const auto start = webshell::Url::parse(start_address)) {
      // The reload waits for the clearing, so the page does not send the old cookies again.
      // Only a closed window refuses the clearing, and it would refuse the load as well.
      return window.clear_browsing_data([window, href = start->href()] { (void)window.load_url(href); }).has_value();
    }
  }
  return window.url().has_value();
}

void watch_signed_out(webshell::Window window, std::string start_address) {
  webshell::every_on_main(std::chrono::milliseconds(1500), [window = std::move(window),
                                                            start_address = std::move(start_address)] {
    return check_signed_out_elsewhere(window, start_address);
  });
}

void on_main_window_event(const webshell::Window& window, webshell::WindowEvent event,
                          const std::string& start_address) {
  if (event == webshell::WindowEvent::FocusGained) (void)check_signed_out_elsewhere(window, start_address);
}

}  // namespace quarn
