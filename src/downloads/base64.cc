#include "downloads/base64.h"

namespace quarn {
namespace {

// The value of an alphabet character; -1 for a blank to skip, -2 for the end mark, -3 for
// anything else.
int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '\t' || c == '\n' || c == '\r' || c == ' ') return -1;
  if (c == '=') return -2;
  return -3;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Once, from the input length: chunks are megabytes and must not grow the buffer step by step.
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint16_t accumulator = 0;
  int pending_bits = 0;
  for (const char ch : text) {
    const int v = value_of(static_cast<unsigned char>(ch));
    if (v == -1) continue;
    if (v == -2) break;
    if (v == -3) return std::unexpected(std::string("bad base64"));
    accumulator = static_cast<std::uint16_t>((accumulator << 6) | v);
    pending_bits += 6;
    if (pending_bits >= 8) {
      pending_bits -= 8;
      out.push_back(static_cast<std::uint8_t>(accumulator >> pending_bits));
    }
  }
  return out;
}

}  // namespace quarn
