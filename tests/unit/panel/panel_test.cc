#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/own_page.h"
#include "panel/panel.h"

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

TEST(OwnPage, MainWindowOnThePanelHostOverHttps) {
  const struct {
    const char* label;
    const char* address;
    bool own;
  } cases[] = {
      {"main", "https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11", true},
      {"main", "https://app.quarn.example/", true},
      {"main", "https://app.quarn.example/app/other#x", true},
      {"main", "https://app.quarn.example/signin/handoff?ticket=t", true},
      {"main", "https://app.quarn.example:8443/app/velmo", true},  // any port
      {"main", "https://app.quarn.example:443/app/velmo", true},
      {"main", "HTTPS://APP.Quarn.EXAMPLE/app/velmo", true},       // parsing lower-cases
      {"main", "https://user:pw@app.quarn.example/app/velmo", true},
      {"main", "http://app.quarn.example/app/velmo", false},
      {"main", "wss://app.quarn.example/app/velmo", false},
      {"main", "https://www.quarn.example/app/velmo", false},
      {"main", "https://quarn.example/app/velmo", false},
      {"main", "https://app.quarn.example./app/velmo", false},      // another host
      {"main", "https://app.quarn.example.other.test/", false},
      {"main", "https://app.quarn.example@other.test/app/velmo", false},
      {"main", "webshell://localhost/index.html", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"main", "not a url", false},
      {"quarn-battle-1", "https://app.quarn.example/app/velmo", false},
      {"private-x", "https://app.quarn.example/app/velmo", false},
      {"Main", "https://app.quarn.example/app/velmo", false},
      {"main ", "https://app.quarn.example/app/velmo", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quarn::is_own_page_at(c.label, c.address), c.own) << c.label << " " << c.address;
}

}  // namespace
