#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// A detached child is collected when it ends: it does not stay behind as a zombie.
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
    gone = kill(child, 0) != 0;  // a zombie still answers kill(0)
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
  std::remove(marker.c_str());
}

}  // namespace
