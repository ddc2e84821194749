#include "manifest/app_manifest.h"

#include <brotli/decode.h>

namespace quarn::manifest {

extern const std::span<const unsigned char> stub_page_brotli;
extern const webshell::EmbeddedImage window_icon_rgba;

EmbeddedAssetTable embedded_asset_table() { return EmbeddedAssetTable{"/index.html", stub_page_brotli}; }

webshell::Result<AppManifest> build_app_manifest(EmbeddedAssetTable assets) {
  AppManifest m;
  auto version = webshell::parse_semver(m.config.version);
  if (!version) return std::unexpected(version.error());
  m.package = PackageIdentity{m.config.product_name, *version, "Quarn", build::kDescription, build::kInternalName};
  m.acl = build_access_control_manifest();
  auto grants = build_grant_table(m.acl);
  if (!grants) return std::unexpected(grants.error());
  m.grants = std::make_shared<const webshell::GrantTable>(std::move(*grants));
  m.window_icon = window_icon_rgba;
  m.assets = assets;
  return m;
}

std::optional<std::string> lookup_embedded_asset(const EmbeddedAssetTable& table, std::string_view path) {
  if (path != table.key) return std::nullopt;
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  std::string out;
  const uint8_t* next_in = table.compressed.data();
  size_t available_in = table.compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[4096];
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace quarn::manifest
