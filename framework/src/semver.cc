#include "webshell/semver.h"

#include <charconv>

namespace webshell {
namespace {

bool is_alnum_or_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// A numeric part: digits only, no leading zero (except "0" itself), fits in 64 bits.
Result<std::uint64_t> numeric_part(std::string_view s, const char* what) {
  if (!all_digits(s)) return fail(std::string("invalid ") + what + " version number");
  if (s.size() > 1 && s[0] == '0') return fail(std::string("leading zero in ") + what + " version number");
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return fail(std::string(what) + " version number too large");
  return value;
}

Result<std::vector<std::string>> identifiers(std::string_view s, bool numeric_rule, const char* what) {
  std::vector<std::string> out;
  while (true) {
    const auto dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    if (id.empty()) return fail(std::string("empty identifier in ") + what);
    for (char c : id)
      if (!is_alnum_or_hyphen(c)) return fail(std::string("invalid character in ") + what);
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0')
      return fail(std::string("leading zero in numeric ") + what + " identifier");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  std::string_view build;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    auto ids = identifiers(build, false, "build metadata");
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  if (const auto minus = core.find('-'); minus != std::string_view::npos) {
    auto ids = identifiers(core.substr(minus + 1), true, "pre-release");
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
    core = core.substr(0, minus);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("expected major.minor.patch");
    auto n = numeric_part(core.substr(0, dot), names[i]);
    if (!n) return std::unexpected(n.error());
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

}  // namespace webshell
