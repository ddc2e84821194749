#include "shared_signin/vault.h"

#include <vector>

#include <libsecret/secret.h>

#include "base/glib_ptr.h"
#include "base/utf8.h"

template <>
struct base::RefTraits<SecretValue> : base::CountedTraits<SecretValue, secret_value_ref, secret_value_unref> {};

namespace shared_signin {
namespace {

// Lookups match on the identifying attributes alone (no xdg:schema), so items that other
// shells' secret-store clients wrote are found as well.
const SecretSchema* lookup_schema() {
  static const SecretSchema schema = {
      "ir.quarn.desktop.signin",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

using base::GErrorPtr;
using base::GRef;
using base::out;

constexpr char kLockedMessage[] = "the secret store is locked";

std::string message_of(const GErrorPtr& error, const char* fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

GRef<GHashTable> attributes(const VaultCoordinates& vault, bool with_application) {
  auto table = GRef<GHashTable>::adopt(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(vault.service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("username"), g_strdup(vault.user.c_str()));
  g_hash_table_insert(table.get(), g_strdup("target"), g_strdup(kVaultTarget));
  if (with_application) g_hash_table_insert(table.get(), g_strdup("application"), g_strdup(kVaultApplication));
  return table;
}

// The default credential store: the Secret Service on the session bus, with a session open for
// transferring secrets.
std::expected<GRef<SecretService>, std::string> open_service() {
  GErrorPtr error;
  auto service = GRef<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, out(error)));
  if (!service) return std::unexpected(message_of(error, "the secret store cannot be opened"));
  return service;
}

// Every item with the three identifying attributes, locked ones included. The search never asks
// to unlock anything, so it cannot prompt.
std::expected<std::vector<GRef<SecretItem>>, std::string> find_items(SecretService* service,
                                                                    const VaultCoordinates& vault) {
  GErrorPtr error;
  const auto query = attributes(vault, false);
  auto items = base::adopt_object_list<SecretItem>(
      secret_service_search_sync(service, lookup_schema(), query.get(), SECRET_SEARCH_ALL, nullptr, out(error)));
  if (error) return std::unexpected(message_of(error, "the secret store refused the search"));
  return items;
}

bool any_locked(const std::vector<GRef<SecretItem>>& items) {
  for (const auto& item : items) {
    if (secret_item_get_locked(item.get())) return true;
  }
  return false;
}

}  // namespace

std::string vault_item_label(const VaultCoordinates& vault) {
  return vault.user + "@" + vault.service + ":" + kVaultTarget + " (" + kVaultApplication + " " + kLibraryVersion +
         ")";
}

std::expected<void, std::string> write_shared_record(const VaultCoordinates& vault, std::string_view text) {
  auto service = open_service();
  if (!service) return std::unexpected(std::move(service.error()));
  auto items = find_items(service->get(), vault);
  if (!items) return std::unexpected(std::move(items.error()));
  if (any_locked(*items)) return std::unexpected(kLockedMessage);

  const std::string secret(text);
  const auto value =
      GRef<SecretValue>::adopt(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GErrorPtr error;
  if (!items->empty()) {
    for (const auto& item : *items) {
      if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, out(error)))
        return std::unexpected(message_of(error, "the secret store refused the write"));
    }
    return {};
  }

  // A new item goes to the default collection, which must exist and be unlocked: creating or
  // unlocking a collection would prompt.
  const auto collection = GRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
      service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, out(error)));
  if (error) return std::unexpected(message_of(error, "the secret store has no default collection"));
  if (!collection) return std::unexpected("the secret store has no default collection");
  if (secret_collection_get_locked(collection.get())) return std::unexpected(kLockedMessage);

  const auto attrs = attributes(vault, true);
  const std::string label = vault_item_label(vault);
  // Without a schema here libsecret adds no xdg:schema attribute: the item carries exactly the
  // attributes above, like the items of the family's other clients.
  const auto created = GRef<SecretItem>::adopt(secret_item_create_sync(
      collection.get(), nullptr, attrs.get(), label.c_str(), value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, out(error)));
  if (!created) return std::unexpected(message_of(error, "the secret store refused the write"));
  return {};
}

std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultCoordinates& vault) {
  auto service = open_service();
  if (!service) return std::unexpected(std::move(service.error()));
  auto items = find_items(service->get(), vault);
  if (!items) return std::unexpected(std::move(items.error()));
  if (items->empty()) return std::optional<SharedRecord>();

  SecretItem* item = nullptr;
  for (const auto& candidate : *items) {
    if (!secret_item_get_locked(candidate.get())) {
      item = candidate.get();
      break;
    }
  }
  if (!item) return std::unexpected(kLockedMessage);

  GErrorPtr error;
  if (!secret_item_load_secret_sync(item, nullptr, out(error)))
    return std::unexpected(message_of(error, "the secret store refused the read"));
  const auto value = GRef<SecretValue>::adopt(secret_item_get_secret(item));
  if (!value) return std::unexpected("the secret store gave no secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  const std::string_view text(bytes ? bytes : "", bytes ? length : 0);
  if (!base::is_valid_utf8(text)) return std::unexpected("the stored secret is not UTF-8 text");
  return accept_shared_record(text);
}

std::expected<void, std::string> delete_shared_record(const VaultCoordinates& vault) {
  auto service = open_service();
  if (!service) return std::unexpected(std::move(service.error()));
  auto items = find_items(service->get(), vault);
  if (!items) return std::unexpected(std::move(items.error()));
  // All or nothing: a locked item could only be removed after unlocking it, which prompts.
  if (any_locked(*items)) return std::unexpected(kLockedMessage);
  for (const auto& item : *items) {
    GErrorPtr error;
    if (!secret_item_delete_sync(item.get(), nullptr, out(error)))
      return std::unexpected(message_of(error, "the secret store refused the delete"));
  }
  return {};
}

}  // namespace shared_signin
