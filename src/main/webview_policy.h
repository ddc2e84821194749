#pragma once
// The main window's webview: real-time media on, and the permission policy.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace quarn {

// Turns on WebRTC and media streams of a webview the caller holds.
void enable_webrtc_hook(WebKitWebView* webview);

// Answers every permission request of the webview: location and camera/microphone are allowed
// while it shows a page of `captured_host`; everything else is refused.
void permission_request_hook(std::optional<std::string> captured_host, WebKitWebView* webview);

// The decision for one request of type `request_type` (a WebKitPermissionRequest type), given
// the webview's current address.
bool allows_permission(const char* current_uri, const std::optional<std::string>& captured_host, GType request_type);

}  // namespace quarn
