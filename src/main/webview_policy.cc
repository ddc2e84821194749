#include "main/webview_policy.h"

#include "webshell/url.h"

namespace quarn {
namespace {

// Owned by the signal connection for the webview's whole life.
struct CapturedHost {
  std::optional<std::string> host;
};

void free_captured_host(gpointer data, GClosure*) { delete static_cast<CapturedHost*>(data); }

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer data) {
  bool allow = false;
  try {
    allow = allows_permission(webkit_web_view_get_uri(webview), static_cast<CapturedHost*>(data)->host,
                              G_TYPE_FROM_INSTANCE(request));
  } catch (...) {
    // Nothing may unwind into WebKit; a request that could not be judged is refused.
  }
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;  // decided here: no prompt, no other handler
}

}  // namespace

bool allows_permission(const char* current_uri, const std::optional<std::string>& captured_host, GType request_type) {
  const bool location_or_media = g_type_is_a(request_type, webkit_geolocation_permission_request_get_type()) ||
                                 g_type_is_a(request_type, webkit_user_media_permission_request_get_type());
  if (!current_uri || !captured_host || !location_or_media) return false;
  // The page the webview shows decides, not the frame that asked: the panel may embed frames of
  // other hosts that need the camera, and a foreign page in this window gets nothing.
  const auto page = webshell::Url::parse(current_uri);
  return page && page->host() && *page->host() == *captured_host;
}

void enable_webrtc_hook(WebKitWebView* webview) {
  if (WebKitSettings* settings = webkit_web_view_get_settings(webview)) {
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
  }
}

void permission_request_hook(std::optional<std::string> captured_host, WebKitWebView* webview) {
  g_signal_connect_data(webview, "permission-request", G_CALLBACK(on_permission_request),
                        new CapturedHost{std::move(captured_host)}, free_captured_host, GConnectFlags(0));
}

}  // namespace quarn
