#include "downloads/base64.h"

#include <array>

namespace quarn {
namespace {

// What each input byte is: an alphabet value (0-63), a blank to skip, the end mark, or a byte
// that fails the whole text.
enum : std::uint8_t { kBlank = 64, kEnd = 65, kBad = 66 };

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0' + 52);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kBlank;
  t['='] = kEnd;
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (auto decoded = decode_base64_into(text, out); !decoded) return std::unexpected(decoded.error());
  return out;
}

std::expected<void, std::string> decode_base64_into(std::string_view text, std::vector<std::uint8_t>& out) {
  // Sized once from the input length: chunks are megabytes and must not grow step by step.
  out.resize(text.size() / 4 * 3 + 3);
  std::uint8_t* dst = out.data();
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = src + text.size();
  std::uint32_t accumulator = 0;
  int pending_bits = 0;

  while (src < end) {
    // Fast path: four alphabet characters with nothing pending make three bytes.
    if (pending_bits == 0) {
      while (end - src >= 4) {
        const std::uint32_t a = kTable[src[0]], b = kTable[src[1]], c = kTable[src[2]], d = kTable[src[3]];
        if ((a | b | c | d) >= 64) break;
        const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
        dst[0] = static_cast<std::uint8_t>(group >> 16);
        dst[1] = static_cast<std::uint8_t>(group >> 8);
        dst[2] = static_cast<std::uint8_t>(group);
        dst += 3;
        src += 4;
      }
      if (src == end) break;
    }
    // One byte at a time: blanks, the end mark, a bad byte, or a group cut by a blank.
    const std::uint8_t v = kTable[*src++];
    if (v == kBlank) continue;
    if (v == kEnd) break;
    if (v == kBad) {
      out.clear();
      return std::unexpected(std::string("bad base64"));
    }
    accumulator = ((accumulator << 6) | v) & 0xFFFF;
    pending_bits += 6;
    if (pending_bits >= 8) {
      pending_bits -= 8;
      *dst++ = static_cast<std::uint8_t>(accumulator >> pending_bits);
      // A byte boundary at a group's end lets the fast path take over again.
      if (pending_bits == 0) accumulator = 0;
    }
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return {};
}

}  // namespace quarn
