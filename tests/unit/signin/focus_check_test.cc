#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "downloads/test_files.h"
#include "env_guard.h"
#include "internal.h"
#include "shared_signin/signin_dir.h"
#include "signin/watcher.h"
#include "webshell/runtime.h"

namespace {

constexpr char kStart[] = "https://app.quarn.example/app/velmo";
constexpr char kLogLine[] = "[quarn-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

// Runs the handler for one event and gives what it logged.
std::string logged_by(const webshell::Window& window, webshell::WindowEvent event) {
  testing::internal::CaptureStderr();
  quarn::on_main_window_event(window, event, kStart);
  return testing::internal::GetCapturedStderr();
}

// Only gaining focus looks at the stamp; a stamp is acted on once, and a newer one again. The
// window's webview is gone, so the clearing itself is refused (tested end to end elsewhere).
TEST(FocusCheck, FocusGainedActsOnEachNewerStampOnce) {
  webshell::detail::mark_main_thread();  // window calls then run inline, on this thread
  test_files::TempTree tree;
  EnvGuard env;
  env.set("QUARN_SIGNIN_DIR", tree.root().string());
  quarn::last_signed_out_seen = 0;
  auto state = std::make_shared<webshell::WindowState>();
  state->label = "main";
  state->open = false;
  const webshell::Window window(state);

  EXPECT_EQ(logged_by(window, webshell::WindowEvent::FocusGained), "");  // no stamp yet
  const auto first = shared_signin::write_signed_out_stamp(tree.root(), 1000);
  ASSERT_EQ(first, 1000);
  for (const auto event : {webshell::WindowEvent::FocusLost, webshell::WindowEvent::Resized,
                           webshell::WindowEvent::Moved, webshell::WindowEvent::CloseRequested}) {
    EXPECT_EQ(logged_by(window, event), "");
  }
  EXPECT_EQ(quarn::last_signed_out_seen.load(), 0);

  EXPECT_EQ(logged_by(window, webshell::WindowEvent::FocusGained), kLogLine);
  EXPECT_EQ(quarn::last_signed_out_seen.load(), 1000);
  EXPECT_EQ(logged_by(window, webshell::WindowEvent::FocusGained), "");

  ASSERT_EQ(shared_signin::write_signed_out_stamp(tree.root(), 500), 1001);  // never goes back
  EXPECT_EQ(logged_by(window, webshell::WindowEvent::FocusGained), kLogLine);
  EXPECT_EQ(quarn::last_signed_out_seen.load(), 1001);
  quarn::last_signed_out_seen = 0;
}

}  // namespace
