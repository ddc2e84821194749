// The access-control manifest and the grant table the shell is built with.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "manifest/permissions.h"
#include "quarn/build_config.h"
#include "webshell/core.h"

namespace {

using quarn::manifest::AccessControlManifest;

// Built on the first call and then shared by the tests of this process, which only read it.
const AccessControlManifest& acl() {
  static const AccessControlManifest m = quarn::manifest::build_access_control_manifest();
  return m;
}

// Built once from acl(). If building fails, the failure is recorded in whichever test asks first
// and an empty table is kept, so later tests fail on missing commands instead of dereferencing an
// error.
const webshell::GrantTable& grants() {
  static const webshell::GrantTable t = [] {
    auto r = quarn::manifest::build_grant_table(acl());
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? std::move(*r) : webshell::GrantTable{};
  }();
  return t;
}

// Returns the keys in the map's own iteration order. The tests compare the result with sorted
// lists, so they check the ordering as well as the content.
std::vector<std::string> keys(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [k, v] : map) out.push_back(k);
  return out;
}

// Command names use underscores and permission identifiers use hyphens: quarn_rd_info becomes
// quarn-rd-info, giving allow-quarn-rd-info and deny-quarn-rd-info.
std::string hyphens(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// These 30 names drive several literals below: 60 application permissions, the positions 29 and
// 30, the "shell" count of 30 and the total of 122. Adding or removing a command means changing
// all of them.
const std::vector<std::string> kShellCommands = {
    "ovik_devtools", "ovik_private_window", "ovik_set_options", "quarn_app_ready", "quarn_gate_open",
    "quarn_gate_show", "quarn_korvel_begin", "quarn_korvel_cancel", "quarn_korvel_chunk", "quarn_korvel_install",
    "quarn_korvel_installed", "quarn_korvel_launch", "quarn_open_app_window", "quarn_open_window", "quarn_rd_info",
    "quarn_rd_new_password", "quarn_rd_set_password", "quarn_rd_start", "quarn_signin_forget",
    "quarn_signin_forget_here", "quarn_signin_mint", "quarn_signin_share", "quarn_signin_state",
    "quarn_update_begin", "quarn_update_chunk", "quarn_update_install", "quarn_window_ctl", "tts_available",
    "tts_speak", "tts_stop"};

// Eleven is the application's manifest, "core" itself and nine plugins. In byte order the
// underscore comes before "c", so "__app-acl__" is first, and "core" precedes the longer keys that
// begin with it.
TEST(PermissionManifests, ElevenManifestsInKeyOrder) {
  EXPECT_EQ(keys(acl()), (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                                   "core:menu", "core:path", "core:resources", "core:tray",
                                                   "core:webview", "core:window"}));
  for (const auto& [key, manifest] : acl()) EXPECT_TRUE(manifest.permission_sets.empty()) << key;
}

TEST(PermissionManifests, ApplicationHasTwoPermissionsPerCommandAndNoDefault) {
  const auto& app = acl().at("__app-acl__");
  EXPECT_FALSE(app.default_group);
  EXPECT_EQ(app.permissions.size(), 60u);
  // Both halves are generated from kShellCommands and then sorted, so the order of that list does
  // not matter to the comparison.
  std::vector<std::string> expected_ids;
  for (const auto& c : kShellCommands) expected_ids.push_back("allow-" + hyphens(c));
  for (const auto& c : kShellCommands) expected_ids.push_back("deny-" + hyphens(c));
  std::sort(expected_ids.begin(), expected_ids.end());
  EXPECT_EQ(keys(app.permissions), expected_ids);
  // In identifier order every allow- comes before every deny-.
  EXPECT_TRUE(keys(app.permissions)[29].starts_with("allow-"));
  // The 30 allow- entries take positions 0 to 29, so position 30 is the first deny- entry.
  EXPECT_TRUE(keys(app.permissions)[30].starts_with("deny-"));

  // The identifier is hyphenated, but the command inside the permission keeps its underscores,
  // because that is the name a caller sends. Each permission fills just one of its two lists.
  for (const auto& command : kShellCommands) {
    const auto& allow = app.permissions.at("allow-" + hyphens(command));
    EXPECT_EQ(allow.identifier, "allow-" + hyphens(command));
    EXPECT_EQ(allow.allow, std::vector<std::string>{command});
    EXPECT_TRUE(allow.deny.empty());
    const auto& deny = app.permissions.at("deny-" + hyphens(command));
    EXPECT_TRUE(deny.allow.empty());
    EXPECT_EQ(deny.deny, std::vector<std::string>{command});
  }
  // An identifier without a manifest prefix is looked up in the application's manifest, so the
  // bare name is enough here.
  const auto* forget_here = quarn::manifest::find_permission(acl(), "allow-quarn-signin-forget-here");
  ASSERT_TRUE(forget_here);
  EXPECT_EQ(forget_here->allow, std::vector<std::string>{"quarn_signin_forget_here"});
  // Neither spelling finds a group. The bare "default" in particular must not fall through to the
  // default group that "core" has.
  EXPECT_FALSE(quarn::manifest::find_group(acl(), "__app-acl__:default"));
  EXPECT_FALSE(quarn::manifest::find_group(acl(), "default"));
}

// The "core" manifest grants nothing by itself. Its default group only points to the default
// groups of the plugins, so granting it takes in whatever those groups list.
TEST(PermissionManifests, CoreDefaultGroupNamesTheNinePluginsInOrder) {
  const auto& core = acl().at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_group);
  EXPECT_EQ(core.default_group->identifier, "default");
  EXPECT_EQ(core.default_group->description, "");
  // The members are compared in their declared order, which starts with path and differs from the
  // key order of the manifests.
  EXPECT_EQ(core.default_group->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  // A member such as "core:path:default" has to resolve to the default group of the "core:path"
  // manifest, otherwise the reference would lead nowhere.
  for (const auto& member : core.default_group->permissions)
    EXPECT_TRUE(quarn::manifest::find_group(acl(), member)) << member;
}

// The plugin manifests follow the layer's own command set: every command it answers has its two
// permissions, and no permission names a command it does not answer.
TEST(PermissionManifests, PluginManifestsFollowTheLayersCommands) {
  for (const auto& plugin : webshell::core_plugin_commands()) {
    SCOPED_TRACE(std::string(plugin.plugin));
    // The layer reports bare plugin names, so "window" is looked up as "core:window". A plugin
    // without a manifest makes at() throw, which fails the test.
    const auto& manifest = acl().at("core:" + std::string(plugin.plugin));
    std::set<std::string> from_permissions;
    for (const auto& [id, entry] : manifest.permissions) {
      // One command in one direction per permission. With the identifier checks below, this ties
      // each identifier to a single command.
      EXPECT_EQ(entry.allow.size() + entry.deny.size(), 1u) << id;
      for (const auto& c : entry.allow) {
        EXPECT_EQ(id, "allow-" + hyphens(c));
        from_permissions.insert(c);
      }
      for (const auto& c : entry.deny) EXPECT_EQ(id, "deny-" + hyphens(c));
    }
    const std::set<std::string> layer(plugin.commands.begin(), plugin.commands.end());
    EXPECT_EQ(from_permissions, layer);
    // The set comparison covers the allow side. The count then leaves room for exactly one deny-
    // permission per command, so resources, with its single command close, has two.
    EXPECT_EQ(manifest.permissions.size(), 2 * layer.size());
    ASSERT_TRUE(manifest.default_group);
    // Members of a plugin's default group carry no prefix and are looked up in the same manifest.
    // None of them may be a deny- permission.
    for (const auto& member : manifest.default_group->permissions) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(manifest.permissions.contains(member)) << member;
    }
  }
  // The two extra manifests are "core" and "__app-acl__", which belong to no plugin: 9 + 2 = 11.
  EXPECT_EQ(acl().size(), webshell::core_plugin_commands().size() + 2);

  const auto& resources = acl().at("core:resources");
  EXPECT_EQ(keys(resources.permissions), (std::vector<std::string>{"allow-close", "deny-close"}));
  EXPECT_EQ(resources.default_group->permissions, std::vector<std::string>{"allow-close"});
  // Commands that change a window exist but are in no default group.
  const auto& window = acl().at("core:window");
  EXPECT_TRUE(window.permissions.contains("allow-set-size"));
  EXPECT_TRUE(window.permissions.contains("deny-close"));
  // Leaving a command out of this group is what keeps it out of the grant table, where
  // plugin:window|set_size and plugin:window|close are expected to be absent.
  const auto& members = window.default_group->permissions;
  EXPECT_EQ(std::count(members.begin(), members.end(), "allow-set-size"), 0);
  EXPECT_EQ(std::count(members.begin(), members.end(), "allow-close"), 0);
  // A count of exactly 1 also rules out a duplicate entry.
  EXPECT_EQ(std::count(members.begin(), members.end(), "allow-internal-toggle-maximize"), 1);
}

TEST(GrantTable, GrantedCommandsByPlugin) {
  const auto& t = grants();
  EXPECT_TRUE(t.denied.empty());
  // The sum of the per-plugin counts below: 30 + 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 122. Both
  // must be updated together.
  EXPECT_EQ(t.allowed.size(), 122u);
  std::map<std::string, int> per_plugin;
  // Plugin commands are keyed as "plugin:window|title". The prefix is 7 characters long and the
  // bar is at index 13, so substr(7, 6) gives "window". A name without the prefix is a shell
  // command.
  for (const auto& [name, g] : t.allowed) {
    if (name.starts_with("plugin:"))
      ++per_plugin[name.substr(7, name.find('|') - 7)];
    else
      ++per_plugin["shell"];
  }
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"shell", 30}, {"app", 8}, {"event", 4}, {"image", 5},
                                                    {"menu", 22}, {"path", 8}, {"resources", 1}, {"tray", 12},
                                                    {"webview", 4}, {"window", 28}}));
  for (const auto& c : kShellCommands) EXPECT_TRUE(t.allowed.contains(c)) << c;
  for (const char* name : {"plugin:window|title", "plugin:window|internal_toggle_maximize", "plugin:window|theme",
                           "plugin:app|webshell_version", "plugin:app|bundle_type", "plugin:event|emit_to",
                           "plugin:path|resolve_directory", "plugin:webview|internal_toggle_devtools",
                           "plugin:resources|close", "plugin:tray|set_icon_with_as_template",
                           "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:image|rgba"})
    EXPECT_TRUE(t.allowed.contains(name)) << name;
  // Near misses: real commands left out of the default groups, a key without its "plugin:" prefix,
  // a different letter case, a bare plugin command and a group name used as a command.
  for (const char* name : {"plugin:window|set_size", "plugin:window|close", "plugin:window|show", "window|title",
                           "plugin:window|Title", "set_size", "plugin:core|default"})
    EXPECT_FALSE(t.allowed.contains(name)) << name;
}

// A command is granted once per origin: the local pages first, then the three remote patterns in
// the order of the array below.
TEST(GrantTable, EveryCommandHasTheSameFourGrants) {
  const std::string remote[] = {std::string("https://") + quarn::build::kAppHost,
                                std::string("https://") + quarn::build::kPlatformDomain,
                                std::string("https://*.") + quarn::build::kPlatformDomain};
  for (const auto& [name, list] : grants().allowed) {
    SCOPED_TRACE(name);
    // This must stop the test on a mismatch, since remote[i - 1] below has only three entries, for
    // i from 1 to 3.
    ASSERT_EQ(list.size(), 4u);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& g = list[i];
      EXPECT_FALSE(g.scope_id);
      // The grants select by window label and leave the webview list empty.
      EXPECT_TRUE(g.webviews.empty());
      std::vector<std::string> globs;
      for (const auto& glob : g.windows) globs.push_back(glob.source());
      EXPECT_EQ(globs, (std::vector<std::string>{"main", "quarn-battle-*", "private-*"}));
      if (i == 0) {
        EXPECT_EQ(g.origin.kind, webshell::OriginContext::Kind::Local);
      } else {
        EXPECT_EQ(g.origin.kind, webshell::OriginContext::Kind::Remote);
        ASSERT_TRUE(g.origin.pattern);
        EXPECT_EQ(g.origin.pattern->source(), remote[i - 1]);
      }
    }
  }
}

TEST(GrantTable, WhoMayCallWhat) {
  const struct {
    const char* command;
    const char* label;
    const char* page;
    bool allowed;
  } cases[] = {
      {"quarn_app_ready", "main", "https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11", true},
      {"plugin:window|title", "main", "https://app.quarn.example/anything", true},
      {"tts_speak", "quarn-battle-7", "https://www.quarn.example/", true},
      {"quarn_rd_start", "private-x", "https://quarn.example/", true},
      {"ovik_devtools", "main", "https://app.quarn.example/", true},
      {"quarn_gate_open", "main", "https://a.b.quarn.example/", true},
      {"quarn_gate_open", "main", "webshell://localhost/index.html", true},
      {"quarn_gate_open", "quarn-battle-", "https://app.quarn.example/", true},
      {"plugin:window|set_size", "main", "https://app.quarn.example/", false},
      {"plugin:window|close", "main", "webshell://localhost/index.html", false},
      {"quarn_gate_open", "quarn-game", "https://app.quarn.example/", false},
      {"quarn_gate_open", "mainx", "https://app.quarn.example/", false},
      {"quarn_gate_open", "", "https://app.quarn.example/", false},
      {"quarn_gate_open", "QUARN-BATTLE-1", "https://app.quarn.example/", false},
      {"quarn_gate_open", "private", "https://app.quarn.example/", false},
      {"quarn_gate_open", "main", "http://app.quarn.example/", false},
      {"quarn_gate_open", "main", "https://app.quarn.example:8443/", false},
      {"quarn_gate_open", "main", "https://other.test/", false},
      {"quarn_gate_open", "main", "https://app.quarn.example./", false},
      {"quarn_gate_open", "main", "https://app.quarn.example@other.test/", false},
      {"quarn_gate_open", "main", "https://quarn.example.other.test/", false},
      {"quarn_gate_open", "main", "about:blank", false},
      {"quarn_gate_open", "main", "", false},
      {"Quarn_gate_open", "main", "https://app.quarn.example/", false},
      {" quarn_gate_open", "main", "https://app.quarn.example/", false},
      {"quarn_gate_openx", "main", "https://app.quarn.example/", false},
  };
  for (const auto& c : cases) {
    // The same label is given twice, so these rows do not cover a caller whose two labels differ.
    const webshell::Caller caller{c.label, c.label, c.page};
    EXPECT_EQ(grants().allows(c.command, caller), c.allowed) << c.command << " from " << c.label << " on " << c.page;
  }
}

}  // namespace
