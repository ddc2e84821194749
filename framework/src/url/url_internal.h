#pragma once
// Pieces shared by the URL parser, the host parser and domain to ASCII.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/result.h"

namespace webshell::url_detail {

// The percent-encode sets, each a superset of the one before it (special-query aside).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, writing every byte of the set as "%XX" (upper-case hex). Bytes
// above 0x7E are in every set, so UTF-8 sequences come out encoded byte by byte.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
inline void percent_encode_append(std::string& out, unsigned char byte, EncodeSet set) {
  percent_encode_append(out, std::string_view(reinterpret_cast<const char*>(&byte), 1), set);
}

// "%XX" with two hex digits becomes that byte; every other byte is kept.
std::string percent_decode(std::string_view input);

// The host parser: `input` is the raw host text of the URL (UTF-8, possibly
// percent-encoded); the result is the serialised host. `is_opaque` for non-special schemes.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// Punycode (RFC 3492) of one label, without the "xn--" prefix. Both directions run in
// O(n log n), so huge labels cannot stall the parser.
std::optional<std::string> punycode_encode(std::u32string_view label);
std::optional<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace webshell::url_detail
