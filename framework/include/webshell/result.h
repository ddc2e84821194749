#pragma once
// Explicit results: every fallible operation gives its value or an Error with a display text.
#include <expected>
#include <string>
#include <utility>

namespace webshell {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace webshell
