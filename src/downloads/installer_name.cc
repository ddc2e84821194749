#include "downloads/installer_name.h"

#include <array>

namespace quarn {
namespace {

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::array<std::string_view, 4> kInstallerSuffixes = {".exe", ".msi", ".appimage", ".deb"};

bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (lower(tail[i]) != suffix[i]) return false;
  return true;
}

std::expected<std::string, std::string> sanitize_installer_name(std::string_view name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);

  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (kept(c)) out.push_back(c);

  const auto first = out.find_first_not_of('.');
  if (first == std::string::npos) {
    out.clear();
  } else {
    out.erase(out.find_last_not_of('.') + 1);
    out.erase(0, first);
  }
  if (out.empty() || out.size() > kMaxNameBytes) return std::unexpected(std::string("bad installer name"));

  for (std::string_view suffix : kInstallerSuffixes)
    if (ends_with_ascii_ci(out, suffix)) return out;
  return std::unexpected(std::string("unsupported installer kind"));
}

}  // namespace quarn
