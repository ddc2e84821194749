#pragma once
// Semantic versions (major.minor.patch[-pre][+build]).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.h"

namespace webshell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after '-'
  std::vector<std::string> build;  // dot-separated identifiers after '+'
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace webshell
