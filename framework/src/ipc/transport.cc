// Calls from page scripts: a script message with reply per call, carrying this run's key.
#include <jsc/jsc.h>

#include <cstdint>
#include <cstring>

#include "internal.h"
#include "webshell/gobject_ptr.h"
#include "webshell/runtime.h"

namespace webshell {
namespace {

constexpr char kHandlerName[] = "webshell";

struct HandlerData {
  AppState* app;
  std::weak_ptr<WindowState> window;
};

// Replies are made, and everything of WebKit's that a reply holds is released, on the main
// thread: the reply and the message value are not safe to free elsewhere. The reply value is
// made in the message's own context, kept alive by holding the message value until then.
Responder::Sink reply_sink(WebKitScriptMessageReply* reply, JSCValue* message) {
  struct Held {
    WebKitScriptMessageReply* reply;
    JSCValue* message;
    Held(WebKitScriptMessageReply* r, JSCValue* m)
        : reply(webkit_script_message_reply_ref(r)), message(JSC_VALUE(g_object_ref(m))) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      auto release = [reply = reply, message = message] {
        webkit_script_message_reply_unref(reply);
        g_object_unref(message);
      };
      if (is_main_thread())
        release();
      else
        post_to_main(release);
    }
  };
  auto held = std::make_shared<Held>(reply, message);
  return [held](CommandAnswer answer) {
    // "1" + JSON resolves, "0" + text rejects; the page API decodes it.
    std::string text = answer ? "1" + compact_json(*answer) : "0" + answer.error();
    auto deliver = [held, text = std::move(text)] {
      auto bytes = g_bytes_new(text.data(), text.size());
      auto value = GRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(jsc_value_get_context(held->message), bytes));
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(held->reply, value.get());
    };
    if (is_main_thread())
      deliver();
    else
      post_to_main(std::move(deliver));
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* handler = static_cast<HandlerData*>(data);
  Responder responder(reply_sink(reply, value));
  auto window = handler->window.lock();
  if (!window || !jsc_value_is_string(value)) {
    responder.reject("IPC message refused");
    return TRUE;
  }
  GCharPtr raw(jsc_value_to_string(value));
  handle_ipc_text(*handler->app, window, raw.get(), std::move(responder));
  return TRUE;
}

}  // namespace

void attach_ipc(AppState& app, const std::shared_ptr<WindowState>& window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect_data(content, "script-message-with-reply-received::webshell", G_CALLBACK(on_message),
                        new HandlerData{&app, window},
                        [](gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); },
                        GConnectFlags(0));
}

namespace {

// Everything up to the first byte that is not ASCII, or is NUL, in steps of eight bytes.
std::size_t plain_ascii_prefix(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    const bool has_nul = ((word - kOnes) & ~word & kHighBits) != 0;
    if ((word & kHighBits) != 0 || has_nul) break;
  }
  return at;
}

}  // namespace

// GLib's check refuses NUL bytes, so the text is checked piece by piece between them: a NUL
// is one byte and never part of a longer character. The ASCII run that base64 and most long
// texts are is skipped eight bytes at a time first.
bool is_utf8_text(std::string_view text) {
  while (true) {
    text.remove_prefix(plain_ascii_prefix(text));
    const std::size_t nul = text.find('\0');
    const std::string_view piece = text.substr(0, nul);
    if (!g_utf8_validate_len(piece.data(), piece.size(), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    text.remove_prefix(nul + 1);
  }
}

namespace {

// A large call comes as a JSON header, a line feed, then the raw UTF-8 of its long text
// arguments one after the other; "r" in the header names each one and its length in bytes.
// The long texts are never lexed as JSON, which is most of the cost of a multi-megabyte call.
bool splice_raw_texts(nlohmann::json& message, std::string_view raw) {
  const auto parts = message.find("r");
  if (parts == message.end()) return raw.empty();
  const auto args = message.find("a");
  if (!parts->is_array() || args == message.end() || !args->is_object()) return false;
  for (const auto& part : *parts) {
    if (!part.is_array() || part.size() != 2 || !part[0].is_string() || !part[1].is_number_unsigned()) return false;
    const auto length = part[1].get<std::uint64_t>();
    // Texts must be UTF-8, as they are when they come through the JSON reader (which also takes
    // an escaped NUL).
    if (length > raw.size() || !is_utf8_text(raw.substr(0, length))) return false;
    (*args)[part[0].get<std::string>()] = std::string(raw.substr(0, length));
    raw.remove_prefix(length);
  }
  message.erase("r");
  return raw.empty();
}

}  // namespace

void handle_ipc_text(AppState& app, const std::shared_ptr<WindowState>& window, std::string_view text,
                     Responder responder) {
  const auto newline = text.find('\n');
  auto message = nlohmann::json::parse(text.substr(0, newline), nullptr, false);
  const auto refuse = [&] { responder.reject("IPC message refused"); };
  if (!window->open || message.is_discarded() || !message.is_object()) return refuse();
  const auto key = message.find("k");
  // A frame of another origin can post to the handler too; only the top frame's API knows the key.
  if (key == message.end() || !key->is_string() || key->get_ref<const std::string&>() != app.ipc_key) return refuse();
  const auto command = message.find("c");
  if (command == message.end() || !command->is_string()) return refuse();
  if (!splice_raw_texts(message, newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1)))
    return refuse();

  CommandCall call;
  call.command = command->get<std::string>();
  if (const auto bytes = message.find("b"); bytes != message.end() && bytes->is_string()) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(bytes->get_ref<const std::string&>().c_str(), &length);
    call.args = Bytes(decoded, decoded + length);
    g_free(decoded);
  } else if (const auto args = message.find("a"); args != message.end()) {
    call.args = std::move(*args);
  } else {
    call.args = nlohmann::json::object();
  }
  call.webview_label = window->label;
  const char* uri = window->webview ? webkit_web_view_get_uri(window->webview) : nullptr;
  call.page_url = uri ? uri : "";
  call.window = Window(window);
  call.app = app.app();
  call.responder = std::move(responder);
  route_call(app, std::move(call));
}

void route_call(AppState& app, CommandCall call) {
  const Caller caller{call.webview_label, call.webview_label, call.page_url};
  if (!app.config.grants || !app.config.grants->allows(call.command, caller)) {
    call.responder.reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  if (call.command.starts_with("plugin:")) {
    if (!handle_core_command(app, call)) call.responder.reject("Command " + call.command + " not found");
    return;
  }
  const Responder responder = call.responder;
  const std::string name = call.command;
  if (!app.handler || !app.handler(call)) responder.reject("Command " + name + " not found");
}

}  // namespace webshell
