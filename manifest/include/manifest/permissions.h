#pragma once
// The access-control manifest: every permission the shell knows, per plugin key.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "webshell/acl.h"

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
  std::map<std::string, PermissionEntry> permissions;  // by identifier
  std::map<std::string, PermissionGroup> permission_sets;
};

// By plugin key, in byte order: "__app-acl__", "core", "core:app", ...
using AccessControlManifest = std::map<std::string, PermissionManifest>;

AccessControlManifest build_access_control_manifest();

// The resolved grants: every command the shell's pages may call, with its four grants.
webshell::GrantTable build_grant_table();

}  // namespace quarn::manifest
