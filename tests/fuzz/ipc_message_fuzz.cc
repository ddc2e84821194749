// The IPC message reader: whatever bytes arrive after this run's key, the reader answers one of
// its refusal texts or a call whose parts hold: an address without a line feed, a command, and
// arguments whose texts are UTF-8; a message over the size bound or with JSON nested past the
// depth bound is never taken, and nothing it does depends on recursion as deep as the input.
#include <glib.h>

#include <string>
#include <variant>

#include "fuzz_check.h"
#include "base/utf8.h"
#include "ipc/message.h"

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

bool texts_are_utf8(const nlohmann::json& value, std::size_t depth) {
  FUZZ_CHECK(depth <= webshell::kMaxIpcJsonDepth, "a value deeper than the bound was taken");
  if (value.is_string()) return base::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& item : value)
      if (!texts_are_utf8(item, depth + 1)) return false;
  } else if (value.is_object()) {
    for (const auto& [name, item] : value.items())
      if (!base::is_valid_utf8(name) || !texts_are_utf8(item, depth + 1)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string text = kKey + "\n" + std::string(as_text(data, size));
  const auto read = webshell::read_ipc_message(text, kKey);
  if (!read) {
    const std::string& why = read.error();
    FUZZ_CHECK(why == webshell::kIpcRefused || why == webshell::kIpcTooLarge || why == webshell::kIpcTooDeep,
               "unexpected refusal: %s", why.c_str());
    if (why == webshell::kIpcTooLarge) FUZZ_CHECK(text.size() > webshell::kMaxIpcMessageBytes, "too large when it is not");
    return 0;
  }
  FUZZ_CHECK(text.size() <= webshell::kMaxIpcMessageBytes, "a message over the bound was taken");
  FUZZ_CHECK(read->page_url.find('\n') == std::string::npos, "an address with a line feed");
  const std::string_view rest = std::string_view(text).substr(kKey.size() + 1 + read->page_url.size() + 1);
  FUZZ_CHECK(!webshell::json_deeper_than(rest.substr(0, rest.find('\n')), webshell::kMaxIpcJsonDepth),
             "a header deeper than the bound was taken");
  if (const auto* args = std::get_if<nlohmann::json>(&read->args))
    FUZZ_CHECK(texts_are_utf8(*args, 2), "arguments hold a text that is not UTF-8");
  // Another key never reads the same message.
  FUZZ_CHECK(!webshell::read_ipc_message(text, "1123456789abcdef0123456789abcdef"), "a wrong key was taken");
  return 0;
}
