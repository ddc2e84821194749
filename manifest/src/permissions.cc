#include "manifest/permissions.h"

#include <set>

#include "acl_data.h"
#include "quarn/build_config.h"

namespace quarn::manifest {
namespace {

constexpr std::string_view kDefaultGroup = "default";
constexpr std::string_view kCoreKey = "core";

// "quarn_signin_forget_here" -> "quarn-signin-forget-here".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

std::string allow_id(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_id(std::string_view command) { return "deny-" + hyphenated(command); }

// Two permissions a command: one allows it, the other denies it.
void add_command_permissions(PermissionManifest& manifest, std::string_view command) {
  const std::string allow = allow_id(command), deny = deny_id(command);
  manifest.permissions.emplace(allow, PermissionEntry{allow, {std::string(command)}, {}});
  manifest.permissions.emplace(deny, PermissionEntry{deny, {}, {std::string(command)}});
}

PermissionManifest plugin_manifest(const data::PluginCommands& plugin) {
  PermissionManifest manifest;
  PermissionGroup group{std::string(kDefaultGroup), "", {}};
  for (const std::string_view command : plugin.granted) {
    add_command_permissions(manifest, command);
    group.permissions.push_back(allow_id(command));
  }
  for (const std::string_view command : plugin.other) add_command_permissions(manifest, command);
  manifest.default_group = std::move(group);
  return manifest;
}

// Splits a reference into its manifest key and identifier.
std::pair<std::string_view, std::string_view> split_reference(std::string_view reference) {
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {kAppAclKey, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

// The command names as the grant table holds them: the application's own bare, a core plugin's
// as "plugin:<plugin>|<command>".
std::string granted_name(std::string_view manifest_key, std::string_view command) {
  constexpr std::string_view kCorePrefix = "core:";
  if (!manifest_key.starts_with(kCorePrefix)) return std::string(command);
  return "plugin:" + std::string(manifest_key.substr(kCorePrefix.size())) + "|" + std::string(command);
}

struct Resolved {
  std::set<std::string, std::less<>> allowed;
  std::set<std::string, std::less<>> denied;
};

// Follows a permission or group reference down to the commands its entries name. Groups name
// only permissions or other manifests' default groups, so the depth stays small; the limit only
// keeps a faulty data file from looping.
webshell::Result<void> resolve(const AccessControlManifest& acl, std::string_view reference, Resolved& out,
                               int depth = 0) {
  if (depth > 8) return webshell::fail("permission groups nest too deep at " + std::string(reference));
  const auto [key, identifier] = split_reference(reference);
  if (const PermissionGroup* group = find_group(acl, reference)) {
    for (const std::string& member : group->permissions) {
      // A bare member names a permission of the group's own manifest.
      const std::string qualified =
          member.find(':') == std::string::npos ? std::string(key) + ":" + member : member;
      if (auto r = resolve(acl, qualified, out, depth + 1); !r) return r;
    }
    return {};
  }
  const PermissionEntry* entry = find_permission(acl, reference);
  if (!entry) return webshell::fail("unknown permission " + std::string(reference));
  for (const std::string& command : entry->allow) out.allowed.insert(granted_name(key, command));
  for (const std::string& command : entry->deny) out.denied.insert(granted_name(key, command));
  return {};
}

// The same four grants for every command: the local origin, the application host, the bare
// platform domain and any of its subdomains, each for the listed window labels.
webshell::Result<std::vector<webshell::CommandGrant>> make_grants() {
  const std::string remote[] = {std::string("https://") + build::kAppHost,
                                std::string("https://") + build::kPlatformDomain,
                                std::string("https://*.") + build::kPlatformDomain};
  std::vector<webshell::CommandGrant> grants;
  for (int i = 0; i < 4; ++i) {
    webshell::CommandGrant grant;
    for (const std::string_view label : data::grant_window_labels) {
      auto glob = webshell::Glob::compile(label);
      if (!glob) return std::unexpected(glob.error());
      grant.windows.push_back(std::move(*glob));
    }
    if (i > 0) {
      auto pattern = webshell::UrlPattern::parse(remote[i - 1]);
      if (!pattern) return std::unexpected(pattern.error());
      grant.origin = webshell::OriginContext{webshell::OriginContext::Kind::Remote, std::move(*pattern)};
    }
    grants.push_back(std::move(grant));
  }
  return grants;
}

}  // namespace

AccessControlManifest build_access_control_manifest() {
  AccessControlManifest acl;
  PermissionManifest& app = acl[std::string(kAppAclKey)];
  for (const std::string_view command : data::application_commands) add_command_permissions(app, command);

  PermissionManifest& core = acl[std::string(kCoreKey)];
  PermissionGroup core_group{std::string(kDefaultGroup), "", {}};
  for (const std::string_view member : data::core_default_members) core_group.permissions.emplace_back(member);
  core.default_group = std::move(core_group);

  for (const data::PluginCommands& plugin : data::plugin_commands)
    acl.emplace("core:" + std::string(plugin.plugin), plugin_manifest(plugin));
  return acl;
}

const PermissionEntry* find_permission(const AccessControlManifest& acl, std::string_view reference) {
  const auto [key, identifier] = split_reference(reference);
  const auto manifest = acl.find(key);
  if (manifest == acl.end()) return nullptr;
  const auto entry = manifest->second.permissions.find(identifier);
  return entry == manifest->second.permissions.end() ? nullptr : &entry->second;
}

const PermissionGroup* find_group(const AccessControlManifest& acl, std::string_view reference) {
  const auto [key, identifier] = split_reference(reference);
  const auto manifest = acl.find(key);
  if (manifest == acl.end()) return nullptr;
  const PermissionManifest& m = manifest->second;
  if (identifier == kDefaultGroup) return m.default_group ? &*m.default_group : nullptr;
  const auto set = m.permission_sets.find(identifier);
  return set == m.permission_sets.end() ? nullptr : &set->second;
}

webshell::Result<webshell::GrantTable> build_grant_table(const AccessControlManifest& acl) {
  Resolved resolved;
  // What the shell's pages are granted: each of the application's allow- permissions, and
  // everything the core default group reaches.
  if (const auto app = acl.find(kAppAclKey); app != acl.end())
    for (const auto& [identifier, entry] : app->second.permissions)
      if (identifier.starts_with("allow-"))
        if (auto r = resolve(acl, identifier, resolved); !r) return std::unexpected(r.error());
  if (auto r = resolve(acl, std::string(kCoreKey) + ":" + std::string(kDefaultGroup), resolved); !r)
    return std::unexpected(r.error());

  webshell::GrantTable table;
  for (const std::string& command : resolved.allowed) {
    auto grants = make_grants();
    if (!grants) return std::unexpected(grants.error());
    table.allowed.emplace(command, std::move(*grants));
  }
  for (const std::string& command : resolved.denied) {
    auto grants = make_grants();
    if (!grants) return std::unexpected(grants.error());
    table.denied.emplace(command, std::move(*grants));
  }
  return table;
}

}  // namespace quarn::manifest
