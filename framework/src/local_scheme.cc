// The layer's own scheme: "webshell://localhost/<path>" serves the embedded front end, and
// "webshell://ipc/" takes IPC calls whose arguments are too large for a script message.
#include <gio/gio.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "base/glib_ptr.h"
#include "internal.h"
#include "ipc/message.h"
#include "webshell/runtime.h"

namespace webshell {
namespace {

std::string content_type_for(std::string_view path) {
  if (path.ends_with(".html") || path.ends_with(".htm")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

void finish_with(WebKitURISchemeRequest* request, std::string body, const char* content_type, int status,
                 bool cross_origin) {
  const auto bytes = base::GRef<GBytes>::adopt(g_bytes_new(body.data(), body.size()));
  const auto stream = base::GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = base::GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (cross_origin) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  const base::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

std::shared_ptr<WindowState> window_of(AppState& app, WebKitWebView* webview) {
  for (const auto& w : app.windows)
    if (w->open && w->webview == webview) return w;
  return nullptr;
}

void refuse_ipc(WebKitURISchemeRequest* request, std::string_view why) {
  finish_with(request, reply_text(fail(std::string(why))), "text/plain; charset=utf-8", 200, true);
}

// Appends what the body holds, a step at a time, until `text` holds at least `wanted` bytes or
// the body has ended; false when reading failed.
bool read_body_until(GInputStream* body, std::string& text, std::size_t wanted, bool& ended) {
  constexpr std::size_t kStep = 1 << 20;
  while (!ended && text.size() < wanted) {
    const std::size_t used = text.size();
    const std::size_t step = std::min(kStep, wanted - used);
    text.resize(used + step);
    base::GErrorPtr error;
    const gssize n = g_input_stream_read(body, text.data() + used, step, nullptr, base::out(error));
    text.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (error) return false;
    if (n == 0) ended = true;
  }
  return true;
}

void serve_ipc(AppState& app, WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_strcmp0(method, "OPTIONS") == 0) {
    finish_with(request, "", "text/plain", 204, true);
    return;
  }
  auto window = window_of(app, webkit_uri_scheme_request_get_web_view(request));
  const auto body = base::GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!window || !body || g_strcmp0(method, "POST") != 0) return refuse_ipc(request, kIpcRefused);
  // The buffer is taken from the app for the call, so a request served while a command runs a
  // nested main loop reads into a buffer of its own.
  std::string text = std::exchange(app.ipc_body_buffer, std::string());
  text.clear();
  bool ended = false;
  // Only the key line is read before the key is checked, and never more than the bound after
  // it: a request of a page that holds no key, or one that is too large, costs no more.
  if (!read_body_until(body.get(), text, kIpcKeyLength + 1, ended) || !starts_with_key(text, app.ipc_key))
    return refuse_ipc(request, kIpcRefused);
  if (!read_body_until(body.get(), text, kMaxIpcMessageBytes + 1, ended)) return refuse_ipc(request, kIpcRefused);
  if (!ended || text.size() > kMaxIpcMessageBytes) return refuse_ipc(request, kIpcTooLarge);

  auto held = base::GRef<WebKitURISchemeRequest>::ref(request);
  Responder responder([held](CommandAnswer answer) {
    auto deliver = [held, reply = reply_text(answer)]() mutable {
      finish_with(held.get(), std::move(reply), "text/plain; charset=utf-8", 200, true);
    };
    if (is_main_thread())
      deliver();
    else
      post_to_main(std::move(deliver));
  });
  handle_ipc_text(app, window, text, std::move(responder));
  constexpr std::size_t kKeptBuffer = 16 << 20;
  if (text.capacity() <= kKeptBuffer) app.ipc_body_buffer = std::move(text);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<AppState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view address = uri ? uri : "";
  if (address.starts_with("webshell://ipc/")) {
    serve_ipc(app, request);
    return;
  }
  constexpr std::string_view kLocalPrefix = "webshell://localhost";
  if (!address.starts_with(kLocalPrefix) || !app.config.assets) {
    fail_request(request, "not found");
    return;
  }
  std::string path(webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/");
  if (path.empty() || path == "/") path = "/index.html";
  auto asset = app.config.assets(path);
  if (!asset) {
    fail_request(request, "not found");
    return;
  }
  finish_with(request, std::move(*asset), content_type_for(path).c_str(), 200, false);
}

}  // namespace

void register_local_scheme(AppState& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kLocalScheme).c_str(), on_scheme_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "webshell");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "webshell");
}

}  // namespace webshell
