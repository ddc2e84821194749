// Events between pages and the application: listen, unlisten, emit, emit_to.
#include "core/core_commands.h"

#include "webshell/gobject_ptr.h"

namespace webshell {
namespace {

const nlohmann::json* arg(const CommandCall& call, const char* key) {
  const auto* args = std::get_if<nlohmann::json>(&call.args);
  if (!args || !args->is_object()) return nullptr;
  const auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

}  // namespace

void deliver_event(AppState& app, WindowState& window, std::string_view event, const nlohmann::json& payload) {
  if (!window.open || !window.webview) return;
  const auto by_window = app.listeners.find(window.label);
  if (by_window == app.listeners.end()) return;
  const auto by_event = by_window->second.find(event);
  if (by_event == by_window->second.end() || by_event->second.empty()) return;
  nlohmann::json ids = nlohmann::json::array();
  for (auto id : by_event->second) ids.push_back(id);
  const std::string script = "window.__WEBSHELL_INTERNALS__&&window.__WEBSHELL_INTERNALS__.dispatchEvent(" +
                             compact_json(std::string(event)) + "," + compact_json(payload) + "," + compact_json(ids) +
                             ")";
  webkit_web_view_evaluate_javascript(window.webview, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

bool handle_event_command(AppState& app, CommandCall& call, std::string_view command) {
  const nlohmann::json* event = arg(call, "event");
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") return false;
  if (!event || !event->is_string() || !valid_event_name(event->get<std::string>())) {
    call.responder.reject("invalid args `event` for command `" + std::string(command) +
                          "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return true;
  }
  const std::string name = event->get<std::string>();
  const nlohmann::json* payload = arg(call, "payload");
  const nlohmann::json value = payload ? *payload : nlohmann::json();

  if (command == "listen" || command == "unlisten") {
    const nlohmann::json* handler = arg(call, "handler");
    if (!handler || !handler->is_number_unsigned()) {
      call.responder.reject("invalid args `handler` for command `" + std::string(command) +
                            "`: expected a listener id");
      return true;
    }
    auto& ids = app.listeners[call.webview_label][name];
    if (command == "listen")
      ids.insert(handler->get<std::uint64_t>());
    else
      ids.erase(handler->get<std::uint64_t>());
    call.responder.resolve(command == "listen" ? nlohmann::json(handler->get<std::uint64_t>()) : nlohmann::json());
    return true;
  }
  if (command == "emit") {
    for (const auto& w : std::vector(app.windows))
      if (w->open) deliver_event(app, *w, name, value);
    call.responder.resolve(nullptr);
    return true;
  }
  const nlohmann::json* target = arg(call, "target");
  if (!target || !target->is_string()) {
    call.responder.reject("invalid args `target` for command `emit_to`: expected a window label");
    return true;
  }
  if (auto w = app.find_window(target->get<std::string>())) deliver_event(app, *w, name, value);
  call.responder.resolve(nullptr);
  return true;
}

}  // namespace webshell
