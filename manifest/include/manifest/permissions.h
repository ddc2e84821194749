#pragma once
// The access-control manifest: every permission the shell knows, per plugin key.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/acl.h"
#include "webshell/result.h"

namespace quarn::manifest {

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // member identifiers, in order
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionEntry, std::less<>> permissions;  // by identifier
  std::map<std::string, PermissionGroup, std::less<>> permission_sets;
};

// By plugin key, in byte order: "__app-acl__", "core", "core:app", ...
using AccessControlManifest = std::map<std::string, PermissionManifest, std::less<>>;

// The key of the application's own manifest.
inline constexpr std::string_view kAppAclKey = "__app-acl__";

AccessControlManifest build_access_control_manifest();

// A reference is "<plugin key>:<identifier>" ("core:app:default") or a bare identifier of the
// application's manifest ("allow-tts-speak"); the identifier "default" names the default group.
const PermissionEntry* find_permission(const AccessControlManifest& acl, std::string_view reference);
const PermissionGroup* find_group(const AccessControlManifest& acl, std::string_view reference);

// The resolved grants: every command that the application's allow- permissions and the core
// default group allow, each with its four grants. Fails only when a build setting (host,
// domain) does not make a valid pattern.
webshell::Result<webshell::GrantTable> build_grant_table(const AccessControlManifest& acl);

}  // namespace quarn::manifest
