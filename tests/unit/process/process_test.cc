#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "webshell/process.h"

namespace {

using webshell::ProcessSpec;
using webshell::Stdio;

TEST(Process, ExitStatusesAndSignals) {
  const auto ok = webshell::run_and_wait({{"true"}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success());
  const auto three = webshell::run_and_wait({{"sh", "-c", "exit 3"}});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->code, 3);
  const auto killed = webshell::run_and_wait({{"sh", "-c", "kill -TERM $$"}});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->code);
  EXPECT_EQ(killed->signal, SIGTERM);
}

TEST(Process, MissingProgramIsTheSystemsText) {
  const auto missing = webshell::run_and_wait({{"/nonexistent/quarn-no-such-program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_FALSE(webshell::spawn_detached({{"quarn-no-such-program-on-path"}}));
}

// The system would cut such a text short at the NUL and run the child on the part before it.
TEST(Process, ANulInAnArgumentOrEnvironmentEntryStartsNothing) {
  using namespace std::string_literals;
  const std::string marker = ::testing::TempDir() + "/quarn-nul-" + std::to_string(getpid());
  const std::string script = "touch \"$0\"";
  const ProcessSpec runs{{"sh", "-c", script, marker}};
  struct Case {
    std::string what;
    ProcessSpec spec;
  };
  std::vector<Case> cases = {
      {"program", {{"/bin/sh\0junk"s, "-c", script, marker}}},
      {"argument", {{"sh", "-c", script, marker, "\0aaaaaaaa"s}}},
      {"argument's end", {{"sh", "-c", script, marker + "\0"s}}},
      {"environment value", runs},
      {"environment name", runs},
  };
  cases[3].spec.extra_env = {{"QUARN_TEST_VALUE", "a\0b"s}};
  cases[4].spec.extra_env = {{"QUARN\0TEST"s, "v"}};
  std::remove(marker.c_str());
  for (const auto& c : cases) {
    const auto waited = webshell::run_and_wait(c.spec);
    ASSERT_FALSE(waited) << c.what;
    EXPECT_EQ(waited.error().message, "Invalid argument") << c.what;
    ProcessSpec captured = c.spec;
    captured.out = Stdio::Capture;
    const auto read = webshell::run_and_capture(captured);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().message, "Invalid argument") << c.what;
    const auto detached = webshell::spawn_detached(c.spec);
    ASSERT_FALSE(detached) << c.what;
    EXPECT_EQ(detached.error().message, "Invalid argument") << c.what;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // time for a detached child to show
  EXPECT_FALSE(std::ifstream(marker).good()) << "a child ran";
  // Without the NUL the same child does leave the marker.
  ASSERT_TRUE(webshell::run_and_wait(runs));
  EXPECT_TRUE(std::ifstream(marker).good());
  std::remove(marker.c_str());
}

TEST(Process, CapturesBothStreamsArgumentsVerbatimAndExtraEnvironment) {
  ProcessSpec spec{{"sh", "-c", "printf '%s|' \"$@\"; printf \"$QUARN_TEST_VALUE\"; echo oops >&2", "sh", "a b", "-x",
                    "\"q\"", "$HOME"}};
  spec.in = Stdio::Null;
  spec.out = Stdio::Capture;
  spec.err = Stdio::Capture;
  spec.extra_env = {{"QUARN_TEST_VALUE", "v=1"}};
  const auto r = webshell::run_and_capture(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|-x|\"q\"|$HOME|v=1");
  EXPECT_EQ(r->err, "oops\n");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  ProcessSpec spec{{"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}};
  spec.out = Stdio::Capture;
  spec.err = Stdio::Capture;
  const auto r = webshell::run_and_capture(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 300000u);
}

// A detached child is collected when it ends: it does not stay behind as a zombie. The main loop
// collects it, so this thread runs the loop's context while it waits, as the shell's main thread
// does.
TEST(Process, DetachedChildrenAreReaped) {
  const std::string marker = ::testing::TempDir() + "/quarn-detached-" + std::to_string(getpid());
  ASSERT_TRUE(webshell::spawn_detached({{"sh", "-c", "echo $$ > \"$0\"", marker}}));
  pid_t child = 0;
  for (int i = 0; i < 200 && child == 0; ++i) {
    std::ifstream in(marker);
    in >> child;
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(child, 0);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gone = kill(child, 0) != 0;  // a zombie still answers kill(0)
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
  std::remove(marker.c_str());
}

}  // namespace
