#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/webview_policy.h"

namespace {

TEST(PermissionPolicy, LocationAndMediaOnlyWhileThePageIsOnTheCapturedHost) {
  const GType geolocation = webkit_geolocation_permission_request_get_type();
  const GType user_media = webkit_user_media_permission_request_get_type();
  const std::optional<std::string> host = "app.quarn.example";
  struct Case {
    const char* uri;
    std::optional<std::string> captured;
    GType type;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://app.quarn.example/app/velmo?standalone=1", host, geolocation, true},
      {"https://app.quarn.example/app/velmo", host, user_media, true},
      {"https://app.quarn.example:8443/other", host, user_media, true},  // the port is not part of the host
      {"http://APP.quarn.example/", host, geolocation, true},             // nor is the scheme
      {"https://other.test/", host, geolocation, false},
      {"https://www.quarn.example/", host, user_media, false},
      {"https://app.quarn.example.other.test/", host, user_media, false},
      {nullptr, host, geolocation, false},
      {"about:blank", host, geolocation, false},
      {"", host, geolocation, false},
      {"https://app.quarn.example/", std::nullopt, geolocation, false},
      {"https://app.quarn.example/", std::nullopt, user_media, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quarn::allows_permission(c.uri, c.captured, c.type), c.allowed)
        << (c.uri ? c.uri : "<no address>") << " / " << g_type_name(c.type);
}

TEST(PermissionPolicy, EveryOtherKindIsRefusedOnTheCapturedHost) {
  const std::vector<GType> others = {
      webkit_notification_permission_request_get_type(),
      webkit_pointer_lock_permission_request_get_type(),
      webkit_device_info_permission_request_get_type(),
      webkit_media_key_system_permission_request_get_type(),
      webkit_website_data_access_permission_request_get_type(),
      webkit_clipboard_permission_request_get_type(),
      webkit_permission_request_get_type(),  // the interface itself
  };
  for (const GType type : others)
    EXPECT_FALSE(quarn::allows_permission("https://app.quarn.example/app/velmo", std::string("app.quarn.example"), type))
        << g_type_name(type);
}

}  // namespace
