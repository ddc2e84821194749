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

#include "base/glib_ptr.h"
#include "ipc/message.h"
#include "webshell/app.h"

// WebKit's reference-counted values that are not GObjects.
template <>
struct base::RefTraits<WebKitUserContentFilter>
    : base::CountedTraits<WebKitUserContentFilter, webkit_user_content_filter_ref, webkit_user_content_filter_unref> {};
template <>
struct base::RefTraits<WebKitUserScript>
    : base::CountedTraits<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref> {};
template <>
struct base::RefTraits<WebKitScriptMessageReply>
    : base::CountedTraits<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref> {};

namespace webshell {

using ContentFilterRef = base::GRef<WebKitUserContentFilter>;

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
  std::string page_api;   // the page API, run in the page's own script world
  std::string ipc_world;  // the transport, with this run's key, run in the layer's script world
  // Blocks loads of the layer's scheme that no call of ours makes (see ipc_guard.cc); null when
  // it could not be made.
  ContentFilterRef ipc_guard;
  std::weak_ptr<App> self;

  // main thread:
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<std::shared_ptr<WindowState>> windows;
  // The body buffer of large calls, kept between calls: upload chunks come one after another,
  // and a fresh multi-megabyte buffer for each costs more in page faults than reading it.
  std::string ipc_body_buffer;
  // The address of the last call and its parsed form (see handle_ipc_text).
  std::string last_page_text;
  std::optional<Url> last_page;
  // Event listeners of pages: window label -> event name -> listener ids.
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>> listeners;

  std::atomic<bool> loop_running{false};
  std::atomic<int> exit_code{0};

  mutable std::mutex managed_mutex;
  std::map<std::type_index, std::shared_ptr<void>> managed;

  std::shared_ptr<App> app() const { return self.lock(); }
  std::shared_ptr<WindowState> find_window(std::string_view label) const;  // main thread
};

// The script world of the layer's transport script: its objects, its built-ins and the message
// handler exist only there, out of reach of page scripts and of every frame.
inline constexpr char kIpcWorld[] = "webshell";

// Wires one webview to the IPC transport (message handler, page API script).
void attach_ipc(AppState& app, const std::shared_ptr<WindowState>& window, WebKitUserContentManager* content);

// Reads one IPC message (JSON text with key, command and arguments) of a window's page and routes it.
void handle_ipc_text(AppState& app, const std::shared_ptr<WindowState>& window, std::string_view text,
                     Responder responder);

// Checks a call and routes it: grants, the layer's own commands, the application's handler.
void route_call(AppState& app, CommandCall call);

// The layer's own commands ("plugin:<name>|<command>"); false when the name is not one of them.
bool handle_core_command(AppState& app, CommandCall& call);

// Registers the local scheme on the web context (embedded assets and large IPC calls).
void register_local_scheme(AppState& app, WebKitWebContext* context);

// Patterns (regular expressions) of the top pages that may reach the layer's scheme: the
// local origin and every remote origin that some grant admits.
std::vector<std::string> ipc_body_pages(const GrantTable* grants);

// The content rules that keep pages from loading the layer's scheme where no call of ours does:
// from any frame below the top one, and from a top page that `body_pages` does not name.
std::string ipc_guard_rules(const std::vector<std::string>& body_pages);

// Compiles the rules into a filter for every window's webview; waits for WebKit to finish
// (a few milliseconds). Null, with a warning, when WebKit could not compile or store them.
ContentFilterRef make_ipc_guard(const std::string& rules, const std::string& storage_dir);

// Delivers an event to one window's page listeners (main thread). `payload_json` is the payload
// already written as JSON, so one event sent to many windows is serialised once.
void deliver_event(AppState& app, WindowState& window, std::string_view event, std::string_view payload_json);

// Compact JSON that never fails on invalid UTF-8 (it is replaced).
std::string compact_json(const nlohmann::json& value);

// A call's answer as both transports return it: "1" and the value's JSON resolves, "0" and the
// error text rejects; the page API decodes it.
std::string reply_text(const CommandAnswer& answer);

}  // namespace webshell
