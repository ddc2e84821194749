#pragma once
// The shared sign-in record that all of the platform's desktop shells of one user keep in the
// secret store, and the rules for making and accepting it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;  // secret: never logged or printed
  std::int64_t updated_at = 0;

  bool operator==(const SharedRecord&) const = default;
};

// Where the record lives in the secret store.
struct VaultCoordinates {
  std::string service;
  std::string user;

  bool operator==(const VaultCoordinates&) const = default;
};

// ("ir.quarn.desktop.signin", "shared"): the same in every shell of the family.
VaultCoordinates shared_vault();

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before the epoch.
std::int64_t now_millis();

// True when every byte is an ASCII letter, a digit or one of + - . / = _ ~ (true for "").
bool is_token_text(std::string_view text);

// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
bool is_user_id_text(std::string_view text);

// A record with v 1 and updated_at from `now_millis`, or none when an input breaks its rule.
std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token);
// The same with the time given, for callers that keep their own clock.
std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token,
                                               std::int64_t updated_at);

// Compact JSON: {"v":1,"user_id":"...","refresh_token":"...","updated_at":N}.
std::string encode_shared_record(const SharedRecord& record);

// The record held by a stored secret text, or none when the text is not an acceptable record.
// Never fails: garbage is simply not a record.
std::optional<SharedRecord> accept_shared_record(std::string_view text);

}  // namespace shared_signin
