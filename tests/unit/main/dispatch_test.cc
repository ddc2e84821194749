#include "main/dispatch.h"

#include <gtest/gtest.h>

#include "ipc/call_fixture.h"
#include "internal.h"
#include "main/gate_commands.h"
#include "webshell/runtime.h"

namespace {

// Window handles run their GTK work on the main thread; here the test thread is the main thread.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { webshell::detail::mark_main_thread(); }
};

TEST_F(Dispatch, OnlyExactNamesOfBuiltCommandsAreTaken) {
  const std::string not_ours[] = {
      "",
      "Quarn_gate_open",
      "QUARN_APP_READY",
      " quarn_gate_open",
      "quarn_gate_open ",
      "quarn_gate_openx",
      "quarn_gate",
      std::string("quarn_gate_open\0x", 17),
      // granted, but never handled by the shell
      "ovik_devtools",
      "ovik_private_window",
      "ovik_set_options",
      // the layer's own
      "plugin:window|title",
  };
  for (const std::string& name : not_ours) {
    auto r = RecordedCall::json(name);
    EXPECT_FALSE(quarn::dispatch_command(r.call)) << name;
    EXPECT_FALSE(r.answered()) << name;
  }
}

TEST_F(Dispatch, GateCommandsNeedTheCallersWindow) {
  for (const char* name : {"quarn_gate_open", "quarn_gate_show", "quarn_app_ready"}) {
    auto r = RecordedCall::json(name);
    EXPECT_TRUE(quarn::dispatch_command(r.call)) << name;
    // Synchronous: answered before dispatch returns.
    EXPECT_EQ(r.outcome(), "err:current webview is not a WebviewWindow") << name;
  }
}

TEST_F(Dispatch, GateCommandsRefuseAWindowThatIsNotTheOwnPage) {
  // A window whose webview is gone has no address, so it is never the own page.
  auto state = std::make_shared<webshell::WindowState>();
  state->label = "main";
  state->open = false;
  const struct {
    const char* name;
    const char* outcome;
  } cases[] = {
      {"quarn_gate_open", "err:gate: not the application's own page"},
      {"quarn_gate_show", "err:gate: not the application's own page"},
      {"quarn_app_ready", "err:ready: not the application's own page"},
  };
  for (const auto& c : cases) {
    auto r = RecordedCall::json(c.name, R"({"ignored":1})");
    r.call.window.emplace(state);
    EXPECT_TRUE(quarn::dispatch_command(r.call));
    EXPECT_EQ(r.outcome(), c.outcome);
  }
}

}  // namespace
