#pragma once
// One call of a page script into native code, and its one answer.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "webshell/result.h"
#include "webshell/url.h"
#include "webshell/window.h"

namespace webshell {

class App;

// The outcome of a command: a JSON value that resolves the page's promise, or an error whose
// text rejects it. It is a result like any other, so a failure reaches the page as it came.
using CommandAnswer = Result<nlohmann::json>;

// The answer of work that gives a value, or nothing: that value as JSON (null for nothing), or
// the work's error.
template <class T>
CommandAnswer as_answer(Result<T> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if constexpr (std::is_void_v<T>)
    return nullptr;
  else
    return nlohmann::json(std::move(*outcome));
}

// Answers a call exactly once, from any thread; later answers are ignored.
class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;
  explicit Responder(Sink sink);
  Responder() = default;
  void answer(CommandAnswer answer) const;
  void resolve(nlohmann::json value) const { answer(std::move(value)); }
  void reject(std::string message) const { answer(fail(std::move(message))); }
  bool answered() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> done{false};
    ~State();
  };
  std::shared_ptr<State> state_;
};

using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, Bytes>;

struct CommandCall {
  std::string command;
  Payload args;
  std::string webview_label;
  // The address of the top-level document that sent the call, as it stood when it sent it: a
  // document that is being replaced is named, not the load replacing it.
  std::string page_url;
  std::optional<Url> page;  // page_url parsed once by the layer, when it parses
  std::optional<Window> window;    // present when the webview is a window's webview
  std::shared_ptr<App> app;
  Responder responder;
};

// The window whose page made a call, and that page's address when it made it.
struct CallingPage {
  Window window;
  std::string address;
  std::optional<Url> page;  // the address parsed, when it parses
};

// The application's handler of its own commands: true when it takes the call (and then answers
// it, now or later); false leaves the call to the layer, which answers "Command {} not found".
using InvokeHandler = std::function<bool(CommandCall&)>;

}  // namespace webshell
