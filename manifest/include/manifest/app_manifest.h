#pragma once
// Everything the shell knows about itself before it runs, fixed when it is built.
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "manifest/permissions.h"
#include "quarn/build_config.h"
#include "webshell/assets.h"
#include "webshell/semver.h"

namespace quarn::manifest {

struct ManifestConfig {
  std::string product_name = build::kProductName;
  std::string version = build::kVersion;
  std::string identifier = build::kIdentifier;
  std::string frontend_dist = "../dist-stub";
  bool with_global_api = true;
  bool freeze_prototype = false;
  std::optional<std::string> csp;            // none
  std::optional<std::string> dev_csp;        // none
  bool asset_protocol = false;
  bool ipc_isolation = false;
  std::array<std::string, 5> bundle_icons = {"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                             "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                                             "desktop-icons/icon.ico"};
  std::string rpm_release = "1";
  std::string macos_minimum = "10.13";
  std::string ios_minimum = "14.0";
  std::array<int, 2> dmg_window_size = {660, 400};
  std::array<int, 2> dmg_app_position = {180, 170};
  std::array<int, 2> dmg_folder_position = {480, 170};
  int android_min_sdk = 24;
};

struct PackageIdentity {
  std::string name;
  webshell::SemVer version;
  std::string authors;
  std::string description;
  std::string internal_name;
};

// The embedded front end: exactly one page, "/index.html", brotli-compressed.
struct EmbeddedAssetTable {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

struct AppManifest {
  ManifestConfig config;
  PackageIdentity package;
  webshell::EmbeddedImage window_icon;
  EmbeddedAssetTable assets;
  AccessControlManifest acl;
  std::shared_ptr<const webshell::GrantTable> grants;
};

EmbeddedAssetTable embedded_asset_table();

// Builds the manifest; fails only if a constant of the build does not parse.
webshell::Result<AppManifest> build_app_manifest(EmbeddedAssetTable assets);

// The page at `path` decompressed, or nothing for a path that is not embedded.
std::optional<std::string> lookup_embedded_asset(const EmbeddedAssetTable& table, std::string_view path);

}  // namespace quarn::manifest
