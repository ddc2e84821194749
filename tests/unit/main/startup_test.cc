#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env_guard.h"
#include "main/environment.h"
#include "main/panel.h"
#include "main/setup.h"

namespace {

const std::string kPanel = "https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11";

struct StartCase {
  std::vector<std::string> args;
  std::string expected;
};

TEST(StartAddress, FirstArgumentOnlyWhenHttpsOnThePanelHost) {
  const std::vector<StartCase> cases = {
      {{"quarn-velmo"}, kPanel},
      {{"quarn-velmo", "https://app.quarn.example:8443/app/other?x=1#f"}, "https://app.quarn.example:8443/app/other?x=1#f"},
      {{"quarn-velmo", "HTTPS://APP.QUARN.EXAMPLE/app/velmo"}, "HTTPS://APP.QUARN.EXAMPLE/app/velmo"},
      {{"quarn-velmo", "https://user:pw@app.quarn.example/x"}, "https://user:pw@app.quarn.example/x"},
      {{"quarn-velmo", "http://app.quarn.example/app/velmo"}, kPanel},
      {{"quarn-velmo", "https://sub.app.quarn.example/"}, kPanel},
      {{"quarn-velmo", "https://other.test/"}, kPanel},
      {{"quarn-velmo", "/app/velmo"}, kPanel},
      {{"quarn-velmo", "app.quarn.example"}, kPanel},
      {{"quarn-velmo", "", "https://app.quarn.example/x"}, kPanel},
      {{"quarn-velmo", "--quarn-signout=1"}, kPanel},
      {{"quarn-velmo", "https://app.quarn.example/\xff"}, kPanel},  // not UTF-8
      {{"quarn-velmo", "https://app.quarn.example./"}, kPanel},     // a trailing dot is another host
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::choose_start_address(c.args), c.expected) << c.args.back();
}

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
