#pragma once
// One IPC message as the layer's own top-frame script sends it, by script message or as the
// body of a request to the layer's scheme:
//
//   <this run's key> LF <address of the document that made the call> LF <the page's call>
//
// The page's call is a JSON header ({"c": command, "a": arguments} or {"c", "b": base64 bytes}),
// and for a call with long text arguments a line feed and those texts one after the other; "r"
// in the header names each one with its length in UTF-16 code units, as the page counts them.
// The key and the address are written by a script that no page script can reach, so the address
// is the sender's own, read when it sent the call.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/ipc.h"
#include "webshell/result.h"

namespace webshell {

// A key is 128 bits in hex.
inline constexpr std::size_t kIpcKeyLength = 32;

// No call of ours comes near this: the largest is an installer chunk of 2 MiB, about 2.8 MB of
// base64 with a short header. A message above it is refused before it is read further.
inline constexpr std::size_t kMaxIpcMessageBytes = std::size_t{8} << 20;

// Arguments nested deeper than this are refused before they are parsed, so that nothing later
// copies, writes or frees a value recursively to a depth a page chose.
inline constexpr std::size_t kMaxIpcJsonDepth = 256;

inline constexpr char kIpcRefused[] = "IPC message refused";
inline constexpr char kIpcTooLarge[] = "IPC message refused: larger than 8388608 bytes";
inline constexpr char kIpcTooDeep[] = "IPC message refused: JSON nested deeper than 256 levels";

// True when `head` begins with `key` and the line feed after it: the check made on the first
// bytes of a request body, before the rest is read.
bool starts_with_key(std::string_view head, std::string_view key);

struct IpcMessage {
  std::string command;
  Payload args;
  std::string page_url;
};

// Reads a whole message; the error is the text that answers the call.
std::expected<IpcMessage, std::string> read_ipc_message(std::string_view text, std::string_view key);

// True when JSON text opens more than `limit` arrays or objects inside each other.
bool json_deeper_than(std::string_view json, std::size_t limit);

// The byte length of the first `units` UTF-16 code units of UTF-8 text; none when the text is
// shorter or a character would be cut in two.
std::optional<std::size_t> utf8_length_of_units(std::string_view text, std::uint64_t units);

}  // namespace webshell
