// The layer's core commands that need no window, driven through its router.
#include <glib.h>
#include <gtest/gtest.h>

#include "call_fixture.h"
#include "internal.h"
#include "webshell/runtime.h"

namespace {

// GoogleTest creates a new fixture object for each test, so listeners added or settings changed in
// one test are not seen by the next.
class CoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    webshell::detail::mark_main_thread();
    // Later checks depend on these values: the version and name come back as app facts, and the
    // identifier becomes the last folder of the AppConfig path.
    app.config.identifier = "io.example.test";
    app.config.product_name = "Example";
    app.config.version = "3.4.5";
  }

  // "unhandled" when the router does not know the name, else the call's outcome.
  std::string run(const std::string& command, const std::string& args = "{}") {
    // The outcome is read as soon as the handler returns, so this suits commands that answer at
    // once; one that answered later would show as "unanswered".
    auto r = RecordedCall::json(command, args);
    // A true return means only that the name was recognised. A command that fails still returns
    // true and carries its error in the answer.
    if (!webshell::handle_core_command(app, r.call)) return "unhandled";
    return r.outcome();
  }

  webshell::AppState app;
};

TEST_F(CoreCommands, AppFacts) {
  EXPECT_EQ(run("plugin:app|version"), R"(ok:"3.4.5")");
  EXPECT_EQ(run("plugin:app|name"), R"(ok:"Example")");
  EXPECT_EQ(run("plugin:app|identifier"), R"(ok:"io.example.test")");
  EXPECT_EQ(run("plugin:app|bundle_type"), "ok:null");
  EXPECT_EQ(run("plugin:app|supports_multiple_windows"), "ok:true");
  EXPECT_EQ(run("plugin:app|register_listener", R"({"event":"x"})"), "ok:null");
  EXPECT_EQ(run("plugin:app|remove_listener", R"({"event":"x"})"), "ok:null");
  // The shell's own version, independent of the 3.4.5 configured for the application.
  EXPECT_EQ(run("plugin:app|webshell_version"), R"(ok:"1.0.0")");
}

TEST_F(CoreCommands, UnknownNamesAreLeftToTheRouter) {
  // Names must match exactly: a capital letter, a trailing space, or a missing prefix or command
  // part is enough to be left unhandled. So is plugin:window|set_title, although other commands of
  // that plugin are answered here.
  for (const char* name : {"plugin:app|nope", "plugin:nope|version", "plugin:app", "plugin:|version", "app|version",
                           "plugin:App|version", "plugin:app|version ", "plugin:window|set_title"})
    EXPECT_EQ(run(name), "unhandled") << name;
}

// These names count as handled, so a page gets a reason instead of the result for an unknown
// command.
TEST_F(CoreCommands, PluginsTheShellDoesNotHaveSayWhy) {
  EXPECT_EQ(run("plugin:menu|new"), "err:menus are not available in this shell");
  EXPECT_EQ(run("plugin:menu|set_as_help_menu_for_nsapp"), "err:menus are not available in this shell");
  EXPECT_EQ(run("plugin:tray|new"), "err:tray icons are not available in this shell");
  EXPECT_EQ(run("plugin:image|from_bytes"), "err:images are not available in this shell");
  EXPECT_EQ(run("plugin:resources|close"), "err:resources are not available in this shell");
}

TEST_F(CoreCommands, WindowCommandsNeedAWindow) {
  EXPECT_EQ(run("plugin:window|title"), "err:current webview is not a WebviewWindow");
  EXPECT_EQ(run("plugin:window|inner_size"), "err:current webview is not a WebviewWindow");
  EXPECT_EQ(run("plugin:webview|webview_size"), "err:current webview is not a WebviewWindow");
  // A label that matches no window gives a different error from a call that has no window and
  // names none. A label of the wrong type is reported as an argument error before any lookup can
  // matter.
  EXPECT_EQ(run("plugin:window|title", R"({"label":"nowhere"})"), "err:window not found");
  EXPECT_EQ(run("plugin:window|title", R"({"label":5})"),
            "err:invalid args `label` for command `plugin:window|title`: invalid type: integer `5`, expected a string");
  // Answered as unsupported even though the call has no window, so this reply does not depend on
  // finding one.
  EXPECT_EQ(run("plugin:window|activity_name"), "err:not supported on this platform");
  EXPECT_EQ(run("plugin:window|scene_identifier"), "err:not supported on this platform");
  // Having no windows is an ordinary state for the listing commands: they answer an empty list,
  // not an error.
  EXPECT_EQ(run("plugin:window|get_all_windows"), "ok:[]");
  EXPECT_EQ(run("plugin:webview|get_all_webviews"), "ok:[]");
  EXPECT_EQ(run("plugin:window|monitor_from_point", R"({"x":1})"),
            "err:invalid args `y` for command `plugin:window|monitor_from_point`: command "
            "plugin:window|monitor_from_point missing required key y");
}

TEST_F(CoreCommands, DeveloperToolsOnlyInDebugBuilds) {
  app.config.developer_tools = false;
  EXPECT_EQ(run("plugin:webview|internal_toggle_devtools"), "err:developer tools are not available in this build");
  app.config.developer_tools = true;
  // The setting is checked before the window. With it off, the command is refused for the build;
  // with it on, the same call gets further and fails for lack of a window, which shows that the
  // setting let it through.
  EXPECT_EQ(run("plugin:webview|internal_toggle_devtools"), "err:current webview is not a WebviewWindow");
}

TEST_F(CoreCommands, PathsAreWorkedOutLexically) {
  // A ".." removes the segment before it: in "a/../../b" the first cancels "a" and the second has
  // nothing left to remove, so it stays, while at the root it is dropped. join treats "/b" as one
  // more segment, but resolve starts again at an absolute part, so "/etc" then "../x" gives "/x".
  const struct {
    const char* command;
    const char* args;
    const char* outcome;
  } cases[] = {
      {"normalize", R"({"path":"/a/./b/../c//d/"})", R"(ok:"/a/c/d")"},
      {"normalize", R"({"path":"a/../../b"})", R"(ok:"../b")"},
      {"normalize", R"({"path":"/../.."})", R"(ok:"/")"},
      {"normalize", R"({"path":"a/.."})", R"(ok:".")"},
      {"normalize", R"({"path":""})", R"(ok:".")"},
      {"join", R"({"paths":["/usr","lib/","../share","x.txt"]})", R"(ok:"/usr/share/x.txt")"},
      {"join", R"({"paths":["a","","/b"]})", R"(ok:"a/b")"},
      {"join", R"({"paths":[]})", R"(ok:".")"},
      {"resolve", R"({"paths":["/srv","a","/etc","../x"]})", R"(ok:"/x")"},
      {"basename", R"({"path":"/a/b/photo.png"})", R"(ok:"photo.png")"},
      {"basename", R"({"path":"/a/b/photo.png","ext":".png"})", R"(ok:"photo")"},
      {"basename", R"({"path":"/a/b/photo.png","ext":".jpg"})", R"(ok:"photo.png")"},
      {"basename", R"({"path":"/a/b/","ext":null})", R"(ok:"b")"},
      {"dirname", R"({"path":"/a/b/photo.png"})", R"(ok:"/a/b")"},
      {"dirname", R"({"path":"photo.png"})", R"(ok:".")"},
      {"extname", R"({"path":"/a/archive.tar.gz"})", R"(ok:"gz")"},
      {"extname", R"({"path":"/home/u/.bashrc"})", "err:the path has no extension"},
      {"extname", R"({"path":"/a/b"})", "err:the path has no extension"},
      {"is_absolute", R"({"path":"/a"})", "ok:true"},
      {"is_absolute", R"({"path":"a/b"})", "ok:false"},
      {"resolve_directory", R"({"directory":"Nowhere"})", "err:unknown base directory `Nowhere`"},
      {"basename", R"({})",
       "err:invalid args `path` for command `plugin:path|basename`: command plugin:path|basename missing required "
       "key path"},
      {"join", R"({"paths":"a/b"})",
       "err:invalid args `paths` for command `plugin:path|join`: invalid type: string \"a/b\", expected a sequence"},
      {"basename", R"({"path":"a","ext":1.5})",
       "err:invalid args `ext` for command `plugin:path|basename`: invalid type: floating point `1.5`, expected a "
       "string"},
  };
  // The error rows carry the full command name with its plugin prefix, unlike the event commands
  // below, whose errors say only `listen` or `emit_to`.
  for (const auto& c : cases)
    EXPECT_EQ(run(std::string("plugin:path|") + c.command, c.args), c.outcome) << c.command << " " << c.args;
}

TEST_F(CoreCommands, BaseDirectoriesComeFromGlib) {
  // The expected paths are built from GLib's own answers, so the test holds for whatever user and
  // environment runs it.
  const std::string config = g_get_user_config_dir();
  EXPECT_EQ(run("plugin:path|resolve_directory", R"({"directory":"AppConfig"})"),
            "ok:\"" + config + "/io.example.test\"");
  // The optional path is appended and then normalised, so "a/../b.json" leaves just "b.json" under
  // the application's folder. Home and Temp, checked next, get no identifier folder.
  EXPECT_EQ(run("plugin:path|resolve_directory", R"({"directory":"AppConfig","path":"a/../b.json"})"),
            "ok:\"" + config + "/io.example.test/b.json\"");
  EXPECT_EQ(run("plugin:path|resolve_directory", R"({"directory":"Home"})"),
            "ok:\"" + std::string(g_get_home_dir()) + "\"");
  EXPECT_EQ(run("plugin:path|resolve_directory", R"({"directory":"Temp"})"),
            "ok:\"" + std::string(g_get_tmp_dir()) + "\"");
}

TEST_F(CoreCommands, EventListenersAreKeptPerWindowLabel) {
  auto listen = RecordedCall::json("plugin:event|listen", R"({"event":"quarn://update-progress","handler":7})");
  // run() leaves the label unset, so this call is built by hand. The label is the outer key of
  // app.listeners, and unlisten must carry the same one to find the entry.
  listen.call.webview_label = "main";
  ASSERT_TRUE(webshell::handle_core_command(app, listen.call));
  // The answer is the handler id the page sent, and the same id is what unlisten takes to remove
  // it.
  EXPECT_EQ(listen.outcome(), "ok:7");
  EXPECT_EQ(app.listeners["main"]["quarn://update-progress"], std::set<std::uint64_t>{7});

  auto unlisten = RecordedCall::json("plugin:event|unlisten", R"({"event":"quarn://update-progress","handler":7})");
  unlisten.call.webview_label = "main";
  ASSERT_TRUE(webshell::handle_core_command(app, unlisten.call));
  EXPECT_EQ(unlisten.outcome(), "ok:null");
  // The lookup creates any entry that is missing, so this holds whether the emptied set was kept
  // or erased.
  EXPECT_TRUE(app.listeners["main"]["quarn://update-progress"].empty());

  EXPECT_EQ(run("plugin:event|listen", R"({"event":"bad name","handler":1})"),
            "err:invalid args `event` for command `listen`: Event name must include only alphanumeric characters, "
            "`-`, `/`, `:` and `_`.");
  EXPECT_EQ(run("plugin:event|listen", R"({"event":"ok","handler":-1})"),
            "err:invalid args `handler` for command `listen`: expected a listener id");
  EXPECT_EQ(run("plugin:event|emit_to", R"({"event":"ok"})"),
            "err:invalid args `target` for command `emit_to`: expected a window label");
}

}  // namespace
