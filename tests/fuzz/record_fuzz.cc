// Stored-record acceptance: any text that is accepted gives a record that keeps every rule,
// encodes to exactly the compact form, and reads back from that form as the same record.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "shared_signin/record.h"

namespace {

// Restates the id rule apart from the library: 1 to 64 bytes, each an ASCII letter, a digit, "_"
// or "-". An empty id and one of 65 bytes both fail.
bool user_id_ok(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (const unsigned char c : id)
    if (!ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

// The bounds are inclusive, so 16 and 4096 bytes pass while 15 and 4097 fail. The byte set leaves
// out quotes, backslashes and control bytes, none of which could stand unescaped in the JSON text
// built below.
bool token_ok(const std::string& token) {
  if (token.size() < 16 || token.size() > 4096) return false;
  for (const unsigned char c : token)
    if (!ascii_alnum(c) && std::string_view("+-./=_~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto record = shared_signin::accept_shared_record(as_text(data, size));
  if (!record) return 0;
  FUZZ_CHECK(record->v == 1, "accepted v %u", record->v);
  FUZZ_CHECK(user_id_ok(record->user_id), "accepted a user id that breaks its rule");
  FUZZ_CHECK(token_ok(record->refresh_token), "accepted a refresh token that breaks its rule");

  const std::string encoded = shared_signin::encode_shared_record(*record);
  // Joining the strings without escaping gives exact JSON only because both rules were checked
  // above. The member order and the lack of spaces are part of the form being tested.
  const std::string expected = "{\"v\":1,\"user_id\":\"" + record->user_id + "\",\"refresh_token\":\"" +
                               record->refresh_token + "\",\"updated_at\":" + std::to_string(record->updated_at) +
                               "}";
  FUZZ_CHECK(encoded == expected, "encoded as [%s]", encoded.c_str());

  // Accepting the encoder's own output closes the loop: a field lost or altered on the way shows
  // up as a different record.
  const auto again = shared_signin::accept_shared_record(encoded);
  FUZZ_CHECK(again.has_value(), "the encoding of an accepted record is refused: [%s]", encoded.c_str());
  FUZZ_CHECK(*again == *record, "the encoding reads back as another record: [%s]", encoded.c_str());
  return 0;
}
