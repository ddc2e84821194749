#pragma once
// Reading a command's arguments by key. Each reader gives the value or the exact text that
// rejects the page's promise: keyed failures come as
//   "invalid args `{key}` for command `{command}`: {reason}"
// and the calling-window failure comes unwrapped. Arguments that are not a JSON object count as
// having no keys; an optional key that is absent or null counts as absent.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "webshell/ipc.h"
#include "webshell/result.h"

namespace webshell::args {

Result<std::string> required_text(const CommandCall& call, std::string_view key);
// As required_text, but moves the text out of the call, which is left with an empty text under
// that key: for megabyte arguments read once.
Result<std::string> take_text(CommandCall& call, std::string_view key);
Result<std::optional<std::string>> optional_text(const CommandCall& call, std::string_view key);
// A list of texts ("paths" of the path commands).
Result<std::vector<std::string>> required_text_list(const CommandCall& call, std::string_view key);
Result<double> required_f64(const CommandCall& call, std::string_view key);
// JSON integers and fractions are both accepted.
Result<std::optional<double>> optional_f64(const CommandCall& call, std::string_view key);
// Read as a double, then narrowed to single precision (the sign is kept, also for zero).
Result<std::optional<float>> optional_f32(const CommandCall& call, std::string_view key);
// Only non-negative integers fit.
Result<std::optional<std::uint64_t>> optional_u64(const CommandCall& call, std::string_view key);
Result<bool> required_bool(const CommandCall& call, std::string_view key);

// The window of the calling webview.
Result<Window> calling_window(const CommandCall& call);
// The same window with the address of the page that made the call.
Result<CallingPage> calling_page(const CommandCall& call);

// A command's arguments, read in the order they are written: the readers of a braced list run
// left to right, so `Read{required_text(call, "a"), optional_f64(call, "b")}` reads `a` first.
// `apply` answers with the first argument that failed; otherwise it runs the body with the
// context values given to it, then every argument. A body that answers later, through a
// responder among the context values, returns nothing, and `apply` then gives an empty result.
template <class... T>
class Read {
 public:
  explicit Read(Result<T>... read) : read_(std::move(read)...) {}

  template <class Body, class... Context>
  auto apply(Body&& body, Context&&... context) && {
    using Answer = std::invoke_result_t<Body, Context..., T...>;
    using Outcome = std::conditional_t<std::is_void_v<Answer>, Result<void>, Answer>;
    const Error* first = nullptr;
    std::apply([&first](const auto&... read) { ((first = first || read ? first : &read.error()), ...); }, read_);
    if (first) return Outcome(std::unexpected(*first));
    return std::apply(
        [&](auto&... read) -> Outcome {
          if constexpr (std::is_void_v<Answer>) {
            std::invoke(std::forward<Body>(body), std::forward<Context>(context)..., std::move(*read)...);
            return {};
          } else {
            return std::invoke(std::forward<Body>(body), std::forward<Context>(context)..., std::move(*read)...);
          }
        },
        read_);
  }

 private:
  std::tuple<Result<T>...> read_;
};

// How a JSON value is named in a type error: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const nlohmann::json& value);

}  // namespace webshell::args
