#pragma once
// The decoder of the chunk commands' base64 text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The standard alphabet (RFC 4648, not the URL-safe one). Blanks (tab, LF, CR, space) are
// skipped, the first '=' ends the text whatever follows, a lone trailing character and leftover
// bits are dropped, and any other byte fails the whole text with "bad base64".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// The same into `out`, which ends up holding exactly the decoded bytes. Its capacity is kept, so
// a buffer reused for chunk after chunk is neither zeroed nor faulted in again.
std::expected<void, std::string> decode_base64_into(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace quarn
