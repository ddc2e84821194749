// The layer's IPC message as the native side reads it, and the pages that may reach its scheme.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <variant>

#include "internal.h"
#include "ipc/message.h"
#include "webshell/args.h"

namespace {

using webshell::IpcMessage;

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kPage = "https://app.example/p?q=1";

std::string message(const std::string& call, const std::string& key = kKey, const std::string& page = kPage) {
  return key + "\n" + page + "\n" + call;
}

// "ok:<command> <args as JSON or bytes:n> @<page>" or "err:<text>".
std::string outcome(const std::string& text) {
  const auto read = webshell::read_ipc_message(text, kKey);
  if (!read) return "err:" + read.error();
  std::string args = std::holds_alternative<nlohmann::json>(read->args)
                         ? std::get<nlohmann::json>(read->args).dump()
                         : "bytes:" + std::to_string(std::get<webshell::Bytes>(read->args).size());
  return "ok:" + read->command + " " + args + " @" + read->page_url;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(IpcMessage, KeyAddressAndCall) {
  const std::string refused = std::string("err:") + webshell::kIpcRefused;
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {message(R"({"c":"cmd","a":{"n":1}})"), "ok:cmd {\"n\":1} @" + kPage},
      {message(R"({"c":"cmd"})"), "ok:cmd {} @" + kPage},
      {message(R"({"c":"cmd","b":"AAH/"})"), "ok:cmd bytes:3 @" + kPage},
      {message(R"({"c":"cmd","a":[1]})", kKey, ""), "ok:cmd [1] @"},
      // The key: missing, wrong, one character off, cut short, not followed by a line feed.
      {message(R"({"c":"cmd"})", ""), refused},
      {message(R"({"c":"cmd"})", "wrong"), refused},
      {message(R"({"c":"cmd"})", "0123456789abcdef0123456789abcdeF"), refused},
      {kKey, refused},
      {kKey + " " + kPage + "\n{\"c\":\"cmd\"}", refused},
      // No address line; a call that is no JSON object or names no command.
      {kKey + "\n{\"c\":\"cmd\"}", refused},
      {message("not json"), refused},
      {message("[1]"), refused},
      {message(R"({"c":1})"), refused},
      {message(R"({"a":{}})"), refused},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

TEST(IpcMessage, SizeBound) {
  const std::string head = R"({"c":"cmd","a":{"t":")";
  const std::string tail = "\"}}";
  const std::size_t around = webshell::kMaxIpcMessageBytes - message(head + tail).size();
  EXPECT_EQ(outcome(message(head + std::string(around, 'x') + tail)).substr(0, 7), "ok:cmd ");
  EXPECT_EQ(outcome(message(head + std::string(around + 1, 'x') + tail)), std::string("err:") + webshell::kIpcTooLarge);
  // Without the key, a large message is refused as any other.
  EXPECT_EQ(outcome(std::string(webshell::kMaxIpcMessageBytes + 1, 'x')), std::string("err:") + webshell::kIpcRefused);
}

TEST(IpcMessage, DepthBound) {
  const std::string too_deep = std::string("err:") + webshell::kIpcTooDeep;
  // The call object and its arguments are two levels.
  const std::size_t inner = webshell::kMaxIpcJsonDepth - 2;
  EXPECT_EQ(outcome(message(R"({"c":"cmd","a":{"p":)" + nested(inner) + "}}")).substr(0, 7), "ok:cmd ");
  EXPECT_EQ(outcome(message(R"({"c":"cmd","a":{"p":)" + nested(inner + 1) + "}}")), too_deep);
  EXPECT_EQ(outcome(message(R"({"c":"cmd","a":{"p":)" + nested(100000) + "}}")), too_deep);
  // Brackets inside texts do not count, escaped quotes included.
  const std::string in_text = "\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"";
  EXPECT_EQ(outcome(message(R"({"c":"cmd","a":{"p":)" + in_text + "}}")).substr(0, 7), "ok:cmd ");
  // Unbalanced closing brackets do not lower the count below zero.
  EXPECT_TRUE(webshell::json_deeper_than("]]]]" + nested(3), 2));
}

TEST(IpcMessage, RawTextsAreCountedInUtf16Units) {
  const std::string refused = std::string("err:") + webshell::kIpcRefused;
  const auto with_raw = [](const std::string& parts, const std::string& raw) {
    return message(R"({"c":"cmd","a":{"t":null,"u":null},"r":)" + parts + "}\n" + raw);
  };
  struct Case {
    std::string parts;
    std::string raw;
    std::string want;
  } cases[] = {
      {R"([["t",3]])", "abc", R"(ok:cmd {"t":"abc","u":null} @)" + kPage},
      {R"([["t",2],["u",1]])", "abc", R"(ok:cmd {"t":"ab","u":"c"} @)" + kPage},
      // Two-, three- and four-byte characters: one, one and two units.
      {R"([["t",3]])", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", refused},  // four units there
      {R"([["t",4]])", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", R"(ok:cmd {"t":"é€😀","u":null} @)" + kPage},
      {R"([["t",1],["u",2]])", "\xc3\xa9\xf0\x9f\x98\x80", R"(ok:cmd {"t":"é","u":"😀"} @)" + kPage},
      // A pair cut in two, a length beyond the text, bytes left over, invalid UTF-8.
      {R"([["t",1],["u",1]])", "\xf0\x9f\x98\x80", refused},
      {R"([["t",4]])", "abc", refused},
      {R"([["t",2]])", "abc", refused},
      {R"([["t",2]])", "a\xff", refused},
      {R"([["t",2]])", "a\xc3", refused},
      // A NUL is a character, as in a JSON text; a long ASCII run is counted eight at a time.
      {R"([["t",3]])", std::string("a\0b", 3), "ok:cmd {\"t\":\"a\\u0000b\",\"u\":null} @" + kPage},
      {R"([["t",21]])", std::string(20, 'q') + "\xc3\xa9", "ok:cmd {\"t\":\"" + std::string(20, 'q') + "é\",\"u\":null} @" + kPage},
      // "r" that is not a list of [name, length], or raw bytes without "r".
      {R"([["t",-1]])", "", refused},
      {R"([["t"]])", "", refused},
      {R"({"t":1})", "", refused},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(with_raw(c.parts, c.raw)), c.want) << c.parts << " " << c.raw;
  EXPECT_EQ(outcome(message("{\"c\":\"cmd\",\"a\":{}}\nleft over")), refused);
}

// WebKit's content rules and the transport script both read these as regular expressions of the
// ECMAScript kind, matched without regard to case.
TEST(IpcGuard, PagesThatMayReachTheScheme) {
  webshell::GrantTable grants;
  for (const char* pattern : {"https://app.example", "https://*.example", "https://bare.test"}) {
    webshell::CommandGrant grant;
    grant.origin.kind = webshell::OriginContext::Kind::Remote;
    grant.origin.pattern = *webshell::UrlPattern::parse(pattern);
    grants.allowed["cmd"].push_back(grant);
  }
  grants.allowed["other"].push_back(grants.allowed["cmd"][0]);
  const auto pages = webshell::ipc_body_pages(&grants);
  ASSERT_EQ(pages.size(), 4u);  // each origin once, and the local origin
  const auto admitted = [&](const std::string& address) {
    for (const auto& page : pages)
      if (std::regex_search(address, std::regex(page, std::regex::ECMAScript | std::regex::icase))) return true;
    return false;
  };
  struct Case {
    const char* address;
    bool admitted;
  } cases[] = {
      {"https://app.example/", true},          {"https://app.example/app/x?y=1#z", true},
      {"https://user:pw@app.example/", true},  {"https://a.b.example/", true},
      {"https://bare.test/", true},            {"webshell://localhost/index.html", true},
      {"https://example/", false},             {"https://app.example:8443/", false},
      {"http://app.example/", false},          {"https://app.example.other/", false},
      {"https://appxexample/", false},         {"https://other.test/app.example/", false},
      {"https://app.example@other.test/", false}, {"https://sub.bare.test/", false},
      {"webshell://ipc/", false},              {"https://other.test/?https://app.example/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admitted(c.address), c.admitted) << c.address;

  const auto rules = nlohmann::json::parse(webshell::ipc_guard_rules(pages));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["trigger"]["load-context"], nlohmann::json::array({"child-frame"}));
  EXPECT_EQ(rules[1]["trigger"]["unless-top-url"], nlohmann::json(pages));
}

}  // namespace

namespace {

// A message read and routed as the transport does it, for a window labelled "main".
class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto grants = std::make_shared<webshell::GrantTable>();
    for (const char* command : {"boom", "odd", "where"}) {
      webshell::CommandGrant grant;
      grant.windows.push_back(*webshell::Glob::compile("main"));
      grant.origin.kind = webshell::OriginContext::Kind::Remote;
      grant.origin.pattern = *webshell::UrlPattern::parse("https://app.example");
      grants->allowed[command].push_back(grant);
    }
    app.config.grants = grants;
    app.ipc_key = kKey;
    app.handler = [](webshell::CommandCall& call) -> bool {
      if (call.command == "boom") throw std::runtime_error("broken");
      if (call.command == "odd") throw 42;
      auto page = webshell::args::calling_page(call);
      call.responder.resolve(page ? nlohmann::json(page->window.label() + " " + page->address) : nullptr);
      return true;
    };
    window->label = "main";
    window->app = &app;
  }

  std::string send(const std::string& command, const std::string& page = kPage) {
    auto answer = std::make_shared<std::optional<webshell::CommandAnswer>>();
    webshell::handle_ipc_text(app, window, message(R"({"c":")" + command + R"("})", kKey, page),
                              webshell::Responder([answer](webshell::CommandAnswer a) { *answer = std::move(a); }));
    if (!answer->has_value()) return "unanswered";
    return **answer ? "ok:" + (**answer)->dump() : "err:" + (*answer)->error().message;
  }

  webshell::AppState app;
  std::shared_ptr<webshell::WindowState> window = std::make_shared<webshell::WindowState>();
};

TEST_F(Routing, TheAddressChecked) {
  // The grants and the command see the address the message names, nothing else.
  EXPECT_EQ(send("where"), R"(ok:"main https://app.example/p?q=1")");
  EXPECT_EQ(send("where", "https://other.test/"), "err:Command where not allowed by ACL");
  EXPECT_EQ(send("where", "https://app.example:444/"), "err:Command where not allowed by ACL");
  EXPECT_EQ(send("where", ""), "err:Command where not allowed by ACL");
}

TEST_F(Routing, ACommandThatThrowsIsAnsweredAndTheNextOneRuns) {
  EXPECT_EQ(send("boom"), "err:Command boom failed: broken");
  EXPECT_EQ(send("odd"), "err:Command odd failed");
  EXPECT_EQ(send("where"), R"(ok:"main https://app.example/p?q=1")");
}

}  // namespace
