#include "manifest/permissions.h"

namespace quarn::manifest {

AccessControlManifest build_access_control_manifest() { return {}; }

webshell::GrantTable build_grant_table() { return {}; }

}  // namespace quarn::manifest
