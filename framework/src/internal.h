#pragma once
// State behind the public handles. Fields marked "main thread" are touched only there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "webshell/app.h"

namespace webshell {

struct WindowState {
  std::string label;
  AppState* app = nullptr;
  std::atomic<bool> open{true};
  // main thread:
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* webview = nullptr;
  std::vector<std::function<void(const Window&, WindowEvent)>> handlers;
  GdkWindowState gdk_state = GdkWindowState(0);
  bool focused = false;
  // A size asked for that no configure event has reported yet: GTK answers the old size until
  // then, and centering right after a resize must use the new one.
  std::optional<std::pair<int, int>> requested_size;
  std::pair<int, int> min_size{0, 0};  // GTK holds a resize to this
};

struct AppState {
  AppConfig config;
  InvokeHandler handler;
  std::string ipc_key;
  std::string page_api;  // the page API script with this run's key
  std::weak_ptr<App> self;

  // main thread:
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<std::shared_ptr<WindowState>> windows;
  // The body buffer of large calls, kept between calls: upload chunks come one after another,
  // and a fresh multi-megabyte buffer for each costs more in page faults than reading it.
  std::string ipc_body_buffer;
  // Event listeners of pages: window label -> event name -> listener ids.
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>> listeners;

  std::atomic<bool> loop_running{false};
  std::atomic<int> exit_code{0};

  mutable std::mutex managed_mutex;
  std::map<std::type_index, std::shared_ptr<void>> managed;

  std::shared_ptr<App> app() const { return self.lock(); }
  std::shared_ptr<WindowState> find_window(std::string_view label) const;  // main thread
};

// Wires one webview to the IPC transport (message handler, page API script).
void attach_ipc(AppState& app, const std::shared_ptr<WindowState>& window, WebKitUserContentManager* content);

// Reads one IPC message (JSON text with key, command and arguments) of a window's page and routes it.
void handle_ipc_text(AppState& app, const std::shared_ptr<WindowState>& window, std::string_view text,
                     Responder responder);

// True for UTF-8 text; a NUL byte is a character like any other, as in a JSON string.
bool is_utf8_text(std::string_view text);

// Checks a call and routes it: grants, the layer's own commands, the application's handler.
void route_call(AppState& app, CommandCall call);

// The layer's own commands ("plugin:<name>|<command>"); false when the name is not one of them.
bool handle_core_command(AppState& app, CommandCall& call);

// Registers the local scheme on the web context (embedded assets and large IPC calls).
void register_local_scheme(AppState& app, WebKitWebContext* context);

// Delivers an event to one window's page listeners (main thread).
void deliver_event(AppState& app, WindowState& window, std::string_view event, const nlohmann::json& payload);

// Compact JSON that never fails on invalid UTF-8 (it is replaced).
std::string compact_json(const nlohmann::json& value);

}  // namespace webshell
