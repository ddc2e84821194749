#include "main/webview_policy.h"

#include "webshell/gobject_ptr.h"
#include "webshell/url.h"

namespace quarn {
namespace {

struct CapturedHost {
  std::optional<std::string> host;
};

void free_captured_host(gpointer data, GClosure*) { delete static_cast<CapturedHost*>(data); }

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer data) {
  const auto* captured = static_cast<CapturedHost*>(data);
  const bool media_or_location =
      G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_geolocation_permission_request_get_type()) ||
      G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_user_media_permission_request_get_type());
  if (allows_permission(webkit_web_view_get_uri(webview), captured->host, media_or_location))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;  // decided here: no prompt, no other handler
}

}  // namespace

bool allows_permission(const char* current_uri, const std::optional<std::string>& captured_host,
                       bool is_geolocation_or_user_media) {
  if (!current_uri || !captured_host || !is_geolocation_or_user_media) return false;
  const auto page = webshell::Url::parse(current_uri);
  return page && page->host() && *page->host() == *captured_host;
}

void enable_webrtc_hook(WebKitWebView* webview) {
  auto owned = webshell::GRef<WebKitWebView>::adopt(webview);
  if (WebKitSettings* settings = webkit_web_view_get_settings(owned.get())) {
    auto held = webshell::GRef<WebKitSettings>::ref(settings);
    webkit_settings_set_enable_webrtc(held.get(), TRUE);
    webkit_settings_set_enable_media_stream(held.get(), TRUE);
  }
}

void permission_request_hook(std::optional<std::string> captured_host, WebKitWebView* webview) {
  auto owned = webshell::GRef<WebKitWebView>::adopt(webview);
  g_signal_connect_data(owned.get(), "permission-request", G_CALLBACK(on_permission_request),
                        new CapturedHost{std::move(captured_host)}, free_captured_host, GConnectFlags(0));
}

}  // namespace quarn
