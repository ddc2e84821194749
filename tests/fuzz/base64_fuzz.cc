// decode_base64 against a plain reference decoder written from the rules: TAB, LF, CR and
// space are skipped; the first '=' ends the text with success; any other byte outside the
// standard alphabet fails; values are gathered 6 bits at a time and every full byte is taken;
// leftover bits are dropped.
#include <cstdint>
#include <optional>
#include <vector>

#include "downloads/base64.h"
#include "fuzz_check.h"

namespace {

std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<bool> bits;
  for (const char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') break;
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    for (int bit = 5; bit >= 0; --bit) bits.push_back((value >> bit) & 1);
  }
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
    unsigned byte = 0;
    for (std::size_t j = 0; j < 8; ++j) byte = byte << 1 | bits[i + j];
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  const auto got = quarn::decode_base64(text);
  const auto want = reference_decode(text);
  FUZZ_CHECK(got.has_value() == want.has_value(), "decoder %s where the reference %s",
             got ? "succeeded" : "failed", want ? "succeeded" : "failed");
  if (!got) {
    FUZZ_CHECK(got.error() == "bad base64", "unexpected error text: %s", got.error().c_str());
    return 0;
  }
  FUZZ_CHECK(*got == *want, "decoded %zu bytes, the reference %zu, or different bytes", got->size(), want->size());
  return 0;
}
