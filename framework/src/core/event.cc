// Events between pages and the application: listen, unlisten, emit, emit_to.
#include "core/core_commands.h"

#include <cctype>


namespace webshell {
namespace {

// Gives a pointer into the call's own arguments, so it must not outlive the call. Null means that
// the arguments are not a JSON object or lack the key; a key present with the value null still
// gives a pointer.
const nlohmann::json* arg(const CommandCall& call, const char* key) {
  const auto* args = std::get_if<nlohmann::json>(&call.args);
  if (!args || !args->is_object()) return nullptr;
  const auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // The cast matters: std::isalnum is undefined for a negative char, which bytes above 127 can be.
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

}  // namespace

// The payload is pasted into the script as it stands, so callers must pass finished JSON text, as
// emit and emit_to do with compact_json.
void deliver_event(AppState& app, WindowState& window, std::string_view event, std::string_view payload_json) {
  if (!window.open || !window.webview) return;
  const auto by_window = app.listeners.find(window.label);
  if (by_window == app.listeners.end()) return;
  const auto by_event = by_window->second.find(event);
  // An empty set can be left behind by unlisten and counts as no listener, so no script is run for
  // it.
  if (by_event == by_window->second.end() || by_event->second.empty()) return;
  nlohmann::json ids = nlohmann::json::array();
  for (auto id : by_event->second) ids.push_back(id);
  // The test before && lets a page that lacks the internals object skip the call instead of
  // throwing.
  std::string script = "window.__WEBSHELL_INTERNALS__&&window.__WEBSHELL_INTERNALS__.dispatchEvent(";
  // compact_json quotes the name: event "a:b", payload null and listener 3 end the script with
  // dispatchEvent("a:b",null,[3]).
  script.append(compact_json(std::string(event))).append(",").append(payload_json).append(",");
  script.append(compact_json(ids)).append(")");
  // No callback is passed, so an exception thrown by the page's script is not reported back here.
  webkit_web_view_evaluate_javascript(window.webview, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

namespace {

// The event name, checked before anything else the command reads.
Result<std::string> event_name(const CommandCall& call, std::string_view command) {
  const nlohmann::json* event = arg(call, "event");
  if (!event || !event->is_string() || !valid_event_name(event->get<std::string>()))
    return fail("invalid args `event` for command `" + std::string(command) +
                "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return event->get<std::string>();
}

Result<std::uint64_t> listener_id(const CommandCall& call, std::string_view command) {
  const nlohmann::json* handler = arg(call, "handler");
  // Negative numbers and fractions are refused along with other types, so the conversion below
  // cannot wrap.
  if (!handler || !handler->is_number_unsigned())
    return fail("invalid args `handler` for command `" + std::string(command) + "`: expected a listener id");
  return handler->get<std::uint64_t>();
}

// A missing payload becomes JSON null, so listeners get a value either way.
nlohmann::json payload_of(const CommandCall& call) {
  const nlohmann::json* payload = arg(call, "payload");
  return payload ? *payload : nlohmann::json();
}

CommandAnswer listen(AppState& app, CommandCall& call) {
  auto name = event_name(call, "listen");
  if (!name) return std::unexpected(name.error());
  auto id = listener_id(call, "listen");
  if (!id) return std::unexpected(id.error());
  // Listeners are kept by the caller's label, then by event, which is the order deliver_event
  // looks them up in. A page can therefore register only for itself.
  app.listeners[call.webview_label][*name].insert(*id);
  return *id;
}

CommandAnswer unlisten(AppState& app, CommandCall& call) {
  auto name = event_name(call, "unlisten");
  if (!name) return std::unexpected(name.error());
  auto id = listener_id(call, "unlisten");
  if (!id) return std::unexpected(id.error());
  // Removing an id that is not there is no error; the answer is null either way.
  app.listeners[call.webview_label][*name].erase(*id);
  return nullptr;
}

CommandAnswer emit(AppState& app, CommandCall& call) {
  auto name = event_name(call, "emit");
  if (!name) return std::unexpected(name.error());
  const std::string payload = compact_json(payload_of(call));
  // Walks a copy of the list, so a change to app.windows during delivery cannot upset the loop.
  // The sender's own window is included.
  for (const auto& w : std::vector(app.windows)) deliver_event(app, *w, *name, payload);
  return nullptr;
}

CommandAnswer emit_to(AppState& app, CommandCall& call) {
  auto name = event_name(call, "emit_to");
  if (!name) return std::unexpected(name.error());
  const nlohmann::json* target = arg(call, "target");
  if (!target || !target->is_string())
    return fail("invalid args `target` for command `emit_to`: expected a window label");
  // A label with no window is not an error: the event is dropped and the command still answers
  // null.
  if (auto w = app.find_window(target->get<std::string>()))
    deliver_event(app, *w, *name, compact_json(payload_of(call)));
  return nullptr;
}

constexpr CoreCommand kCommands[] = {
    {"emit", emit},
    {"emit_to", emit_to},
    {"listen", listen},
    {"unlisten", unlisten},
};

}  // namespace

std::span<const CoreCommand> event_commands() { return kCommands; }

}  // namespace webshell
