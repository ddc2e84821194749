// The hand-off address helpers. relative_path: always exactly one leading "/", and otherwise
// a piece of the address it was given. percent_encode: only unreserved bytes and "%XX" with
// upper-case hex digits, decoding back to the input byte for byte.
#include <string>

#include "fuzz_check.h"
#include "shared_signin/url.h"

namespace {

bool unreserved(unsigned char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case hex is not what the encoder writes
}

void check_relative_path(std::string_view address) {
  const std::string path = shared_signin::relative_path(address);
  FUZZ_CHECK(!path.empty() && path[0] == '/', "no leading slash: [%s]", path.c_str());
  FUZZ_CHECK(path.size() == 1 || path[1] != '/', "more than one leading slash: [%s]", path.c_str());
  // The rest is a piece of the input: either the path as found, or a query or fragment that
  // got its "/" in front.
  const bool found = path == "/" || address.find(path) != std::string_view::npos ||
                     ((path[1] == '?' || path[1] == '#') && address.find(path.substr(1)) != std::string_view::npos);
  FUZZ_CHECK(found, "[%s] is not taken from the address", path.c_str());
}

void check_percent_encode(std::string_view text) {
  const std::string encoded = shared_signin::percent_encode(text);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size();) {
    const unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (c == '%') {
      FUZZ_CHECK(i + 2 < encoded.size(), "truncated escape in [%s]", encoded.c_str());
      const int hi = hex_value(encoded[i + 1]), lo = hex_value(encoded[i + 2]);
      FUZZ_CHECK(hi >= 0 && lo >= 0, "escape not in upper-case hex in [%s]", encoded.c_str());
      const unsigned char byte = static_cast<unsigned char>(hi * 16 + lo);
      FUZZ_CHECK(!unreserved(byte), "an unreserved byte was escaped in [%s]", encoded.c_str());
      decoded.push_back(static_cast<char>(byte));
      i += 3;
    } else {
      FUZZ_CHECK(unreserved(c), "byte 0x%02x left unescaped", c);
      decoded.push_back(static_cast<char>(c));
      ++i;
    }
  }
  FUZZ_CHECK(decoded == text, "does not decode back to the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  check_relative_path(text);
  check_percent_encode(text);
  return 0;
}
