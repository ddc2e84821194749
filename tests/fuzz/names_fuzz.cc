// The names that pages choose for downloaded installers and for windows.
// sanitize_installer_name: an accepted name is 1 to 128 bytes of letters, digits, "-", "." and
// "_", has no dot at either end, names a known installer kind, and is made of the bytes of the
// last path component in their order; a refusal is one of the two fixed texts.
// sanitize_window_label: 1 to 48 bytes of letters, digits, "_" and "-", the first such bytes of
// the label in their order, or "quarn-game" when there are none (or no label).
// The first input byte picks the function and, for labels, whether the label is given.
#include <optional>
#include <string>

#include "downloads/installer_name.h"
#include "fuzz_check.h"
#include "main/window_commands.h"

namespace {

bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char c : whole)
    if (at < part.size() && part[at] == c) ++at;
  return at == part.size();
}

bool ends_with_ci(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  for (std::size_t i = 0; i < lower_suffix.size(); ++i) {
    char c = text[text.size() - lower_suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

void check_installer_name(std::string_view name) {
  const auto result = quarn::sanitize_installer_name(name);
  if (!result) {
    FUZZ_CHECK(result.error() == "bad installer name" || result.error() == "unsupported installer kind",
               "unexpected error text: %s", result.error().c_str());
    return;
  }
  const std::string& out = *result;
  FUZZ_CHECK(!out.empty() && out.size() <= 128, "length %zu", out.size());
  for (const unsigned char c : out)
    FUZZ_CHECK(ascii_alnum(c) || c == '-' || c == '.' || c == '_', "byte 0x%02x kept", c);
  FUZZ_CHECK(out.front() != '.' && out.back() != '.', "a dot at an end: [%s]", out.c_str());
  FUZZ_CHECK(ends_with_ci(out, ".exe") || ends_with_ci(out, ".msi") || ends_with_ci(out, ".appimage") ||
                 ends_with_ci(out, ".deb"),
             "not an installer name: [%s]", out.c_str());
  const auto slash = name.find_last_of("/\\");
  const std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  FUZZ_CHECK(is_subsequence(out, component), "[%s] is not taken from the last path component", out.c_str());
}

void check_window_label(const std::optional<std::string>& label) {
  const std::string out = quarn::sanitize_window_label(label);
  FUZZ_CHECK(!out.empty() && out.size() <= 48, "length %zu", out.size());
  for (const unsigned char c : out) FUZZ_CHECK(ascii_alnum(c) || c == '-' || c == '_', "byte 0x%02x kept", c);
  std::string allowed;
  if (label)
    for (const unsigned char c : *label)
      if (ascii_alnum(c) || c == '-' || c == '_') allowed += static_cast<char>(c);
  const std::string want = allowed.empty() ? "quarn-game" : allowed.substr(0, 48);
  FUZZ_CHECK(out == want, "[%s] instead of the first allowed bytes [%s]", out.c_str(), want.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: check_installer_name(rest); break;
    case 1: check_window_label(std::string(rest)); break;
    default: check_window_label(std::nullopt); break;
  }
  return 0;
}
