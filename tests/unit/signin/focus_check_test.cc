#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "downloads/test_files.h"
#include "env_guard.h"
#include "internal.h"
#include "shared_signin/signin_dir.h"
#include "signin/watcher.h"
#include "webshell/runtime.h"

namespace {

constexpr char kStart[] = "https://app.quarn.example/app/velmo";
constexpr char kLogLine[] = "[quarn-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

// A sign-in directory of the test's own, no stamp seen yet, and a main window whose webview is
// gone (so that clearing is refused).
struct SignInDirWithClosedMainWindow {
  test_files::TempTree tree;
  EnvGuard env;
  std::shared_ptr<webshell::WindowState> state = std::make_shared<webshell::WindowState>();
  SignInDirWithClosedMainWindow() {
    env.set("QUARN_SIGNIN_DIR", tree.root().string());
    quarn::last_signed_out_seen = 0;
    state->label = "main";
    state->open = false;
  }
};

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
  SignInDirWithClosedMainWindow fixture;
  test_files::TempTree& tree = fixture.tree;
  auto& state = fixture.state;
  const webshell::Window window(state);

  EXPECT_EQ(logged_by(window, webshell::WindowEvent::FocusGained), "");  // no stamp yet
  const auto first = shared_signin::write_signed_out_stamp(tree.root(), 1000);
  ASSERT_EQ(first, 1000);
  for (const auto event : {webshell::WindowEvent::FocusLost, webshell::WindowEvent::Resized,
                           webshell::WindowEvent::CloseRequested, webshell::WindowEvent::Destroyed}) {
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

// Runs the main loop's context until `done` or the deadline.
template <class Done>
bool run_loop_until(Done done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The watch runs on the main loop, with no focus event: it does not check at once, acts on a
// newer stamp at one of its ticks, and ends once a check answers false (this window's clearing
// is refused), letting go of its window.
TEST(SignedOutWatch, ActsFromTheLoopAndLetsGoWhenACheckFails) {
  webshell::detail::mark_main_thread();
  SignInDirWithClosedMainWindow fixture;
  test_files::TempTree& tree = fixture.tree;
  auto& state = fixture.state;
  ASSERT_EQ(shared_signin::write_signed_out_stamp(tree.root(), 1000), 1000);

  testing::internal::CaptureStderr();
  quarn::watch_signed_out(webshell::Window(state), kStart);
  EXPECT_FALSE(run_loop_until([] { return quarn::last_signed_out_seen.load() != 0; }, std::chrono::milliseconds(500)))
      << "checked before its first period";
  EXPECT_TRUE(run_loop_until([] { return quarn::last_signed_out_seen.load() == 1000; }, std::chrono::seconds(10)));
  EXPECT_TRUE(run_loop_until([&] { return state.use_count() == 1; }, std::chrono::seconds(10)))
      << "the watch still holds its window";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kLogLine);
  quarn::last_signed_out_seen = 0;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The watcher and the focus handler can look at one new stamp at the same moment: only one of
// them clears and reloads. Each round raises the stamp and lets several checks loose on it at
// once, from threads of their own, while this thread serves their window calls as the main loop.
TEST(FocusCheck, ConcurrentChecksActOnceOnAStamp) {
  SignInDirWithClosedMainWindow fixture;
  test_files::TempTree& tree = fixture.tree;
  auto& state = fixture.state;
  const webshell::Window window(state);

  constexpr int kCheckers = 8;
  constexpr int kRounds = 1000;
  std::atomic<int> round{0};
  std::atomic<int> finished{0};
  testing::internal::CaptureStderr();
  std::vector<std::thread> checkers;
  for (int i = 0; i < kCheckers; ++i) {
    checkers.emplace_back([&] {
      for (int r = 1; r <= kRounds; ++r) {
        while (round.load() < r) std::this_thread::yield();  // all start together
        (void)quarn::check_signed_out_elsewhere(window, kStart);
        ++finished;
      }
    });
  }
  for (int r = 1; r <= kRounds; ++r) {
    (void)shared_signin::write_signed_out_stamp(tree.root(), r);
    round = r;
    while (finished.load() < r * kCheckers) g_main_context_iteration(nullptr, FALSE);
  }
  for (auto& checker : checkers) checker.join();
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quarn::last_signed_out_seen.load(), kRounds);
  EXPECT_EQ(count_of(logged, kLogLine), static_cast<std::size_t>(kRounds));
  quarn::last_signed_out_seen = 0;
}

}  // namespace
