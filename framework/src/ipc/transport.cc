// Calls from page scripts. The page API in the page's own script world hands each call as an
// event on its document to the layer's script in a world of its own (the only one where the
// message handler exists and the key is known); that script sends it here with its document's
// address, by script message or, for large calls, as a request body to the layer's scheme.
#include <jsc/jsc.h>

#include <exception>

#include "base/glib_ptr.h"
#include "internal.h"
#include "ipc/message.h"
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
  struct Refs {
    base::GRef<WebKitScriptMessageReply> reply;
    base::GRef<JSCValue> message;
  };
  struct Held {
    Refs refs;
    Held(WebKitScriptMessageReply* r, JSCValue* m)
        : refs{base::GRef<WebKitScriptMessageReply>::ref(r), base::GRef<JSCValue>::ref(m)} {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (is_main_thread()) return;  // released here, with the members
      // Carried to the main thread and released there; should that thread take no more work,
      // they are left for the process's end rather than released on this one.
      post_to_main([moved = new Refs(std::move(refs))] { delete moved; });
    }
  };
  auto held = std::make_shared<Held>(reply, message);
  return [held](CommandAnswer answer) {
    auto deliver = [held, text = reply_text(answer)] {
      const auto bytes = base::GRef<GBytes>::adopt(g_bytes_new(text.data(), text.size()));
      const auto value = base::GRef<JSCValue>::adopt(
          jsc_value_new_string_from_bytes(jsc_value_get_context(held->refs.message.get()), bytes.get()));
      webkit_script_message_reply_return_value(held->refs.reply.get(), value.get());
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
  // Nothing may unwind into WebKit: whatever fails here answers the call.
  try {
    auto window = handler->window.lock();
    if (!window || !jsc_value_is_string(value)) {
      responder.reject(kIpcRefused);
      return TRUE;
    }
    const auto bytes = base::GRef<GBytes>::adopt(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    handle_ipc_text(*handler->app, window, std::string_view(data ? data : "", size), responder);
  } catch (const std::exception& e) {
    responder.reject(std::string(kIpcRefused) + ": " + e.what());
  } catch (...) {
    responder.reject(kIpcRefused);
  }
  return TRUE;
}

}  // namespace

void attach_ipc(AppState& app, const std::shared_ptr<WindowState>& window, WebKitUserContentManager* content) {
  // Registered in the layer's own script world only: a page script, or a frame of any origin,
  // finds no handler to post to.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kIpcWorld);
  g_signal_connect_data(content, "script-message-with-reply-received::webshell", G_CALLBACK(on_message),
                        new HandlerData{&app, window},
                        [](gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); },
                        GConnectFlags(0));
}

void handle_ipc_text(AppState& app, const std::shared_ptr<WindowState>& window, std::string_view text,
                     Responder responder) {
  if (!window->open) return responder.reject(kIpcRefused);
  auto message = read_ipc_message(text, app.ipc_key);
  if (!message) return responder.reject(std::move(message.error()));

  CommandCall call;
  call.command = std::move(message->command);
  call.args = std::move(message->args);
  call.webview_label = window->label;
  // A page's calls name one address, and parsing it took about a third of the layer's own time
  // for a small call: the last address read and its parsed form are kept.
  if (app.last_page_text != message->page_url) {
    auto page = Url::parse(message->page_url);
    app.last_page = page ? std::optional<Url>(std::move(*page)) : std::nullopt;
    app.last_page_text = message->page_url;
  }
  call.page = app.last_page;
  call.page_url = std::move(message->page_url);
  call.window = Window(window);
  call.app = app.app();
  call.responder = std::move(responder);
  route_call(app, std::move(call));
}

void route_call(AppState& app, CommandCall call) {
  const Caller caller{call.webview_label, call.webview_label, call.page_url};
  // Parsed once for the grants and for whatever command checks the page again.
  if (!call.page) {
    if (auto page = Url::parse(call.page_url)) call.page = std::move(*page);
  }
  if (!app.config.grants || !call.page || !app.config.grants->allows(call.command, caller, *call.page)) {
    call.responder.reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  const Responder responder = call.responder;
  const std::string name = call.command;
  // A command that throws is answered with what it threw and the program goes on.
  try {
    if (name.starts_with("plugin:")) {
      if (!handle_core_command(app, call)) responder.reject("Command " + name + " not found");
      return;
    }
    if (!app.handler || !app.handler(call)) responder.reject("Command " + name + " not found");
  } catch (const std::exception& e) {
    responder.reject("Command " + name + " failed: " + e.what());
  } catch (...) {
    responder.reject("Command " + name + " failed");
  }
}

}  // namespace webshell
