#pragma once
// Files embedded into the program when it is built.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace webshell {

// Raw pixels: four bytes a pixel (red, green, blue, alpha), rows from the top.
struct EmbeddedImage {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const unsigned char> rgba;
};

// Finds a page of the local origin by its path ("/index.html"); nothing for an unknown path.
using AssetLookup = std::function<std::optional<std::string>(std::string_view path)>;

// The local origin that serves embedded assets; pages there count as "local" for the grants.
inline constexpr std::string_view kLocalScheme = "webshell";
inline constexpr std::string_view kLocalOrigin = "webshell://localhost";

}  // namespace webshell
