/*
 * Turns the raw text of one IPC message into a command, its arguments and the sender's address, or
 * into the refusal text that answers the call. read_ipc_message peels the text from the front:
 * key, address, JSON header, then raw texts that splice_raw_texts moves into the arguments. Cheap
 * checks run before costly ones, so the key, the size and the nesting depth are settled before
 * JSON is parsed. The functions share no mutable state and work on views of the caller's text,
 * while the resulting message owns its data.
 */
#include "ipc/message.h"

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "base/glib_ptr.h"
#include "base/utf8.h"

namespace webshell {
namespace {

// The top bit of each of eight bytes; a word that has none of them set is all ASCII, whatever the
// machine's byte order.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// memcpy allows a read at any alignment. The caller must make sure that eight bytes remain from
// `at`.
std::uint64_t word_at(std::string_view text, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// Equal texts of one length, compared in a time that does not depend on where they differ.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Puts the long texts that follow the header into the arguments, under the names "r" gives.
// The texts are never lexed as JSON, which is most of the cost of a multi-megabyte call.
bool splice_raw_texts(nlohmann::json& call, std::string_view raw) {
  const auto parts = call.find("r");
  // Without "r" nothing may follow the header, so stray bytes refuse the message.
  if (parts == call.end()) return raw.empty();
  const auto args = call.find("a");
  if (!parts->is_array() || args == call.end() || !args->is_object()) return false;
  for (const auto& part : *parts) {
    if (!part.is_array() || part.size() != 2 || !part[0].is_string() || !part[1].is_number_unsigned()) return false;
    // Lengths count UTF-16 units, not bytes: "é" is one unit but two bytes, so the length cannot
    // be used to cut the text directly.
    const auto length = utf8_length_of_units(raw, part[1].get<std::uint64_t>());
    // Texts must be UTF-8, as they are when they come through the JSON reader (which also takes
    // an escaped NUL).
    if (!length || !base::is_valid_utf8(raw.substr(0, *length))) return false;
    (*args)[part[0].get<std::string>()] = std::string(raw.substr(0, *length));
    raw.remove_prefix(*length);
  }
  // Erased only after the loop, which reads from it. Erasing one key of a JSON object leaves
  // iterators to the others valid, and read_ipc_message relies on that for "c".
  call.erase("r");
  return raw.empty();
}

}  // namespace

bool starts_with_key(std::string_view head, std::string_view key) {
  // The strict size comparison guarantees that the byte after the key exists before it is read.
  return head.size() > kIpcKeyLength && key.size() == kIpcKeyLength && head[kIpcKeyLength] == '\n' &&
         same_key(head.substr(0, kIpcKeyLength), key);
}

std::optional<std::size_t> utf8_length_of_units(std::string_view text, std::uint64_t units) {
  std::size_t at = 0;
  std::uint64_t counted = 0;
  while (counted < units) {
    // Eight ASCII bytes are eight code units.
    while (units - counted >= 8 && at + 8 <= text.size() && (word_at(text, at) & kHighBits) == 0) {
      at += 8;
      counted += 8;
    }
    if (counted == units) break;
    if (at >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      at += 1;
      counted += 1;
    } else if ((lead & 0xE0) == 0xC0) {
      at += 2;
      counted += 1;
    } else if ((lead & 0xF0) == 0xE0) {
      at += 3;
      counted += 1;
    } else if ((lead & 0xF8) == 0xF0) {
      at += 4;
      // Asking for one unit of a four-byte character takes the count to 2, past the request, and
      // the final check then refuses the cut.
      counted += 2;  // a surrogate pair
    } else {
      return std::nullopt;
    }
  }
  // A lead byte near the end can carry `at` past the text, so this is checked too. Continuation
  // bytes are not examined here; splice_raw_texts validates the piece afterwards.
  if (counted != units || at > text.size()) return std::nullopt;
  return at;
}

// Only tracks nesting and does not validate: "[[],[]]" has depth 2, and brackets inside strings do
// not count.
bool json_deeper_than(std::string_view json, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::expected<IpcMessage, std::string> read_ipc_message(std::string_view text, std::string_view key) {
  const auto refuse = [](const char* why) { return std::unexpected(std::string(why)); };
  // The key comes first, so a sender without it learns nothing about the other limits.
  if (!starts_with_key(text, key)) return refuse(kIpcRefused);
  if (text.size() > kMaxIpcMessageBytes) return refuse(kIpcTooLarge);
  text.remove_prefix(kIpcKeyLength + 1);

  const auto address_end = text.find('\n');
  if (address_end == std::string_view::npos) return refuse(kIpcRefused);
  IpcMessage message;
  message.page_url = std::string(text.substr(0, address_end));
  text.remove_prefix(address_end + 1);

  const auto header_end = text.find('\n');
  const std::string_view header = text.substr(0, header_end);
  if (json_deeper_than(header, kMaxIpcJsonDepth)) return refuse(kIpcTooDeep);
  // With exceptions off, malformed JSON comes back as a discarded value.
  auto call = nlohmann::json::parse(header, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return refuse(kIpcRefused);
  const auto command = call.find("c");
  if (command == call.end() || !command->is_string()) return refuse(kIpcRefused);
  if (!splice_raw_texts(call, header_end == std::string_view::npos ? std::string_view() : text.substr(header_end + 1)))
    return refuse(kIpcRefused);

  message.command = command->get<std::string>();
  // "b" wins when both are present; a "b" that is not a string is ignored in favour of "a".
  if (const auto bytes = call.find("b"); bytes != call.end() && bytes->is_string()) {
    gsize length = 0;
    const base::GMallocPtr<guchar> decoded(
        g_base64_decode(bytes->get_ref<const std::string&>().c_str(), &length));
    message.args = Bytes(decoded.get(), decoded.get() + length);
  } else if (const auto args = call.find("a"); args != call.end()) {
    message.args = std::move(*args);
  } else {
    message.args = nlohmann::json::object();
  }
  return message;
}

}  // namespace webshell
