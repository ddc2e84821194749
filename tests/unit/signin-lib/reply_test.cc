/*
 * Checks how the sign-in client sorts HTTP replies and reports failures. read_json_reply turns a
 * reply into parsed JSON or a NetError, and signin_error_from turns that NetError into the
 * SigninError whose text is compared here. Header text rules and the client's settings are checked
 * alongside.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shared_signin/client.h"
#include "shared_signin/error.h"

namespace shared_signin {
namespace {

// The status is judged before the body: 401 and 403 are Refused even if the body was not read, and
// other statuses outside 2xx are Unavailable even with valid JSON. Only then must the body be
// complete and parse as a whole, so {"a":1} marked as cut off is still BadReply.
TEST(ReplyClassification, Table) {
  struct Case {
    const char* name;
    HttpReply reply;
    std::optional<NetError> error;
  };
  const Case cases[] = {
      {"no reply", {false, 0, false, ""}, NetError::Unavailable},
      {"200 JSON", {true, 200, true, R"({"a":1})"}, std::nullopt},
      {"201 JSON", {true, 201, true, R"([1])"}, std::nullopt},
      {"299 JSON", {true, 299, true, "\"x\"\n"}, std::nullopt},
      {"401 with JSON body", {true, 401, true, "{}"}, NetError::Refused},
      {"403 unread body", {true, 403, false, ""}, NetError::Refused},
      {"404", {true, 404, true, "{}"}, NetError::Unavailable},
      {"500", {true, 500, true, "{}"}, NetError::Unavailable},
      {"302", {true, 302, true, "{}"}, NetError::Unavailable},
      {"200 HTML", {true, 200, true, "<html></html>"}, NetError::BadReply},
      {"200 empty", {true, 200, true, ""}, NetError::BadReply},
      {"200 cut off by the timeout", {true, 200, false, R"({"a":1})"}, NetError::BadReply},
      {"200 JSON then garbage", {true, 200, true, R"({"a":1}x)"}, NetError::BadReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_json_reply(c.reply);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value());
      // Parsing directly is fine here, as only cases with a valid body expect no error.
      EXPECT_EQ(*result, nlohmann::json::parse(c.reply.body));
    }
  }
}

TEST(ReplyClassification, HeaderValueText) {
  EXPECT_TRUE(is_header_value_text("abc.DEF-123_~+/="));
  EXPECT_TRUE(is_header_value_text("with blank\tand tab \xc3\xbc"));
  // The explicit length 3 keeps the NUL inside the string; without it the case would test just
  // "a".
  for (const std::string& bad : std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3), "a\x01", "a\x1f", "a\x7f"}) {
    EXPECT_FALSE(is_header_value_text(bad));
  }
}

TEST(SigninErrors, TextsAndConversion) {
  EXPECT_EQ(SigninError::busy().text(), "busy");
  EXPECT_EQ(SigninError::refused().text(), "refused");
  EXPECT_EQ(SigninError::no_vault().text(), "no-vault");
  EXPECT_EQ(SigninError::other("bad-token").text(), "bad-token");
  // Refused keeps a kind of its own, while the other two network errors become Other and differ
  // only by text.
  EXPECT_EQ(signin_error_from(NetError::Refused), SigninError::refused());
  EXPECT_EQ(signin_error_from(NetError::Unavailable), SigninError::other("unavailable"));
  EXPECT_EQ(signin_error_from(NetError::BadReply), SigninError::other("bad-reply"));
  EXPECT_EQ(signin_error_from(NetError::BadReply).kind(), SigninError::Kind::Other);
}

TEST(SigninClient, Settings) {
  const HttpClient client = signin_http_client();
  EXPECT_TRUE(client.configured());
  EXPECT_EQ(client.settings().connect_timeout_ms, 4000);
  EXPECT_EQ(client.settings().timeout_ms, 8000);
  EXPECT_EQ(client.settings().user_agent, "QuarnDesktop-Signin/0.1.0");
  // Default settings are checked as well, so the sign-in values above are shown to be set on
  // purpose rather than inherited.
  const HttpClient fallback{HttpClient::Settings{}};
  EXPECT_EQ(fallback.settings().timeout_ms, 30000);
  EXPECT_EQ(fallback.settings().connect_timeout_ms, 0);
  EXPECT_TRUE(fallback.settings().user_agent.empty());
}

}  // namespace
}  // namespace shared_signin
