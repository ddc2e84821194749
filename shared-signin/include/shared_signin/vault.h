#pragma once
// The shared record's item in the desktop secret store (Secret Service over D-Bus).
//
// Items are found by the attributes `service`, `username` and `target` ("default") alone, so an
// item written by another shell's secret-store client is the same record. Nothing here ever shows
// a prompt: a locked collection, a missing default collection or an absent Secret Service is a
// failure carrying the store's message. The messages never contain the secret.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/record.h"

namespace shared_signin {

// The value of the `application` attribute on items this library creates.
inline constexpr char kVaultApplication[] = "quarn-shared-signin";
inline constexpr char kVaultTarget[] = "default";
inline constexpr char kLibraryVersion[] = "0.1.0";

// "shared@ir.quarn.desktop.signin:default (quarn-shared-signin 0.1.0)" for the shared vault.
std::string vault_item_label(const VaultCoordinates& vault);

// Stores `text` as the item's secret: replaces the secret of the existing item, or creates the
// item in the default collection.
std::expected<void, std::string> write_shared_record(const VaultCoordinates& vault, std::string_view text);

// A valid record; none when there is no item or its secret is not an acceptable record; or a
// failure when the store cannot be reached, is locked, or refuses.
std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultCoordinates& vault);

// Removes every matching item. Succeeds when nothing matched.
std::expected<void, std::string> delete_shared_record(const VaultCoordinates& vault);

}  // namespace shared_signin
