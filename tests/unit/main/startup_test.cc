#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env_guard.h"
#include "main/environment.h"
#include "main/setup.h"

namespace {

TEST(StartAddress, ExternalAddressTestIgnoresTheCaseOfHttp) {
  EXPECT_TRUE(quarn::begins_with_http("https://app.quarn.example/"));
  EXPECT_TRUE(quarn::begins_with_http("HTTPS://APP.QUARN.EXAMPLE/"));
  EXPECT_TRUE(quarn::begins_with_http("http"));
  EXPECT_FALSE(quarn::begins_with_http("htt"));
  EXPECT_FALSE(quarn::begins_with_http("index.html"));
  EXPECT_FALSE(quarn::begins_with_http(" https://x/"));
}

TEST(WebKitDefaults, AbsentBecomesOnePresentStaysAsItIs) {
  EnvGuard env;
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "");
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt);
  quarn::apply_webkit_defaults();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");

  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  quarn::apply_webkit_defaults();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
}

}  // namespace
