/*
 * Runs the sign-in HTTP calls against a scripted platform and checks both sides of each exchange:
 * the result the caller gets and the request the platform recorded. A test first registers a reply
 * with a route, then makes the call, then reads the recorded requests back by path. The routes and
 * records are shared static state, so the fixture resets them before each test, and loops that
 * need a fresh reply for every case reset them again. Failures are told apart as Refused,
 * Unavailable or BadReply, and much of the code pins down which condition leads to which.
 */
#include "harness.h"

#include <future>

#include "shared_signin/client.h"

namespace shared_signin {
namespace {

using json = nlohmann::json;
using signin_test::FakePlatform;
using Clock = std::chrono::steady_clock;

constexpr auto& kBase = signin_test::kPlatformBase;
const std::string kAccess = "access-token-0123456789";
const std::string kTicket16 = "TICKET-0123456789";  // 17 bytes
const std::string kRefresh = "refresh-token-abcdefghij";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Builds the reply description for one path. The members of extra are merged last, so they add to
// the three basic ones or replace them: route("/api/auth/logout", 500) gives just the method, path
// and status, while a "json" or "body" member adds content.
json route(const char* path, int status, json extra = json::object()) {
  json spec = {{"method", "POST"}, {"path", path}, {"status", status}};
  spec.update(extra);
  return spec;
}

// The fixture object, and with it the client, is new for each test. The reset matters to the tests
// that expect exactly one recorded request, which an earlier test's traffic would upset.
class PlatformClient : public signin_test::SecretsStayOut {
 protected:
  void SetUp() override {
    SecretsStayOut::SetUp();
    secret(kAccess);
    secret(kTicket16);
    secret(kRefresh);
    FakePlatform::reset();
  }
  HttpClient client = signin_http_client();
};

TEST_F(PlatformClient, TicketRequestAsTheServerSeesIt) {
  // The unknown member "extra" in the reply must not stop the ticket from being read.
  FakePlatform::route(route("/api/sso/ticket", 200, {{"json", {{"ticket", kTicket16}, {"extra", 1}}}}));
  const auto ticket = request_ticket(client, kBase, kAccess);
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ(*ticket, kTicket16);

  const json seen = FakePlatform::requests("/api/sso/ticket");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["host"], "app.quarn.example");
  EXPECT_EQ(seen[0]["port"], 443);
  const json& headers = seen[0]["headers"];
  EXPECT_EQ(headers["user-agent"], "QuarnDesktop-Signin/0.1.0");
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["accept"], "*/*");
  EXPECT_EQ(headers["authorization"], "Bearer " + kAccess);
  // The body is compared as parsed JSON, so member order and spacing are free while an additional
  // member would fail.
  EXPECT_EQ(json::parse(seen[0]["body"].get<std::string>()), json({{"panel", "ovik-desktop"}}));
}

TEST_F(PlatformClient, AccessTokenIsSentUntrimmed) {
  FakePlatform::route(route("/api/sso/ticket", 201, {{"json", {{"ticket", kTicket16}}}}));
  ASSERT_TRUE(request_ticket(client, kBase, " " + kAccess + " ").has_value());  // 201 reads like 200
  const json seen = FakePlatform::requests("/api/sso/ticket");
  ASSERT_EQ(seen.size(), 1u);
  // Two spaces follow "Bearer": one belongs to the scheme and one is the token's own first byte.
  // The token's trailing space has to arrive as well.
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer  " + kAccess + " ");
}

// The error replies with status 401, 403, 404 and 500 carry a usable ticket, which shows that the
// status decides before the content does. With status 200 the content decides: a ticket of 15
// bytes is a BadReply and one of 16 bytes is taken.
TEST_F(PlatformClient, ReplyClassification) {
  struct Case {
    const char* name;
    json spec;
    // An empty optional means that the call must succeed.
    std::optional<NetError> expected;
  };
  const Case cases[] = {
      {"200", route("/api/sso/ticket", 200, {{"json", {{"ticket", kTicket16}}}}), std::nullopt},
      {"401", route("/api/sso/ticket", 401, {{"json", {{"ticket", kTicket16}}}}), NetError::Refused},
      {"403", route("/api/sso/ticket", 403, {{"json", {{"ticket", kTicket16}}}}), NetError::Refused},
      {"404", route("/api/sso/ticket", 404, {{"json", {{"ticket", kTicket16}}}}), NetError::Unavailable},
      {"500", route("/api/sso/ticket", 500, {{"json", {{"ticket", kTicket16}}}}), NetError::Unavailable},
      {"302", route("/api/sso/ticket", 302, {{"headers", {{"Location", "/api/elsewhere"}}}, {"body", ""}}),
       NetError::Unavailable},
      {"HTML 200", route("/api/sso/ticket", 200, {{"body", "<!doctype html><p>hi</p>"}}), NetError::BadReply},
      {"ticket of 15 bytes", route("/api/sso/ticket", 200, {{"json", {{"ticket", "0123456789abcde"}}}}),
       NetError::BadReply},
      {"ticket of 16 bytes", route("/api/sso/ticket", 200, {{"json", {{"ticket", "0123456789abcdef"}}}}),
       std::nullopt},
      {"ticket a number", route("/api/sso/ticket", 200, {{"json", {{"ticket", 12345678901234567}}}}),
       NetError::BadReply},
      {"no ticket", route("/api/sso/ticket", 200, {{"json", {{"tick", kTicket16}}}}), NetError::BadReply},
      {"JSON array", route("/api/sso/ticket", 200, {{"json", json::array({kTicket16})}}), NetError::BadReply},
      {"connection dropped", route("/api/sso/ticket", 200, {{"close", true}}), NetError::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset the route of an earlier case could answer in place of the one under test.
    FakePlatform::reset();
    FakePlatform::route(c.spec);
    const auto ticket = request_ticket(client, kBase, kAccess);
    if (c.expected) {
      ASSERT_FALSE(ticket.has_value());
      EXPECT_EQ(ticket.error(), *c.expected);
    } else {
      ASSERT_TRUE(ticket.has_value());
    }
  }
  EXPECT_TRUE(FakePlatform::requests("/api/elsewhere").empty());  // the redirect was not followed
}

TEST_F(PlatformClient, RefusalIsSeenWithoutReadingTheBody) {
  for (const int status : {401, 403}) {
    SCOPED_TRACE(status);
    FakePlatform::reset();
    // The headers arrive at once and the body is held back for 6 s. A result in under 2 s
    // therefore cannot have waited for the body.
    FakePlatform::route(route("/api/sso/ticket", status,
                              {{"body", std::string(4096, 'x')}, {"stall_after_headers_ms", 6000}}));
    const auto start = Clock::now();
    const auto ticket = request_ticket(client, kBase, kAccess);
    ASSERT_FALSE(ticket.has_value());
    EXPECT_EQ(ticket.error(), NetError::Refused);
    EXPECT_LT(seconds_since(start), 2.0);
  }
}

TEST_F(PlatformClient, TimeoutsTellAStalledBodyFromNoReply) {
  // Both take the whole 8 s request timeout, so they run side by side, each with its own client.
  FakePlatform::route(
      route("/api/sso/ticket", 200, {{"json", {{"ticket", kTicket16}}}, {"stall_after_headers_ms", 12000}}));
  // The two routes fall silent at different points. The first sends its headers and then stalls,
  // which counts as a BadReply; this one sends nothing for 12 s, which counts as Unavailable.
  FakePlatform::route(
      route("/api/sso/client-session", 200, {{"json", {{"token", "t"}}}, {"delay_ms", 12000}}));
  const auto start = Clock::now();
  // The async launch policy forces a thread of its own; a deferred task would only start at get()
  // and the two waits would add up.
  auto stalled = std::async(std::launch::async, [] {
    HttpClient own = signin_http_client();
    const auto t0 = Clock::now();
    auto result = request_ticket(own, kBase, kAccess);
    return std::make_pair(result, seconds_since(t0));
  });
  auto silent = std::async(std::launch::async, [] {
    HttpClient own = signin_http_client();
    const auto t0 = Clock::now();
    auto result = open_client_session(own, kBase, kTicket16);
    // Only the error leaves the thread. A session that opened would give an empty optional, which
    // fails the comparison with Unavailable below.
    return std::make_pair(result.has_value() ? std::optional<NetError>() : result.error(), seconds_since(t0));
  });
  const auto [ticket, ticket_time] = stalled.get();
  const auto [session_error, session_time] = silent.get();
  ASSERT_FALSE(ticket.has_value());
  EXPECT_EQ(ticket.error(), NetError::BadReply);
  // The window lies around the 8 s timeout and ends before the 12 s delay, so a call that waited
  // for the late reply would fail here.
  EXPECT_GE(ticket_time, 7.5);
  EXPECT_LT(ticket_time, 11.0);
  EXPECT_EQ(session_error, NetError::Unavailable);
  EXPECT_GE(session_time, 7.5);
  EXPECT_LT(session_time, 11.0);
  // Two waits of at least 7.5 s in a row would take 15 s or more, so this bound also proves that
  // they overlapped.
  EXPECT_LT(seconds_since(start), 14.0);
}

TEST_F(PlatformClient, UnreachablePlatformIsUnavailable) {
  const struct {
    const char* name;
    const char* base;
  } cases[] = {
      {"closed port", "https://app.quarn.example:1"},
      {"certificate for another name", "https://127.0.0.1"},
      {"plain HTTP on the TLS port", "https://app.quarn.example:80"},
      {"unknown host", "https://nowhere.invalid"},
  };
  // A good reply is ready, so a failure below comes from not reaching the platform and not from
  // what it would answer.
  FakePlatform::route(route("/api/sso/ticket", 200, {{"json", {{"ticket", kTicket16}}}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    const auto ticket = request_ticket(client, c.base, kAccess);
    ASSERT_FALSE(ticket.has_value());
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
    // The bound is below the 8 s request timeout, so these failures have to be noticed as such and
    // not by waiting it out.
    EXPECT_LT(seconds_since(start), 5.0);
  }
  EXPECT_TRUE(FakePlatform::requests("/api/sso/ticket").empty());
  // The same platform on another port, as a test base may name it.
  const auto other_port = request_ticket(client, "https://app.quarn.example:8443", kAccess);
  ASSERT_TRUE(other_port.has_value());
  // Nothing was recorded before this call, so the first entry is the request to port 8443.
  EXPECT_EQ(FakePlatform::requests("/api/sso/ticket")[0]["port"], 8443);
}

// The bad tokens hold a line break followed by a header line, a lone trailing line feed, a NUL and
// a control byte. The explicit length 6 keeps the NUL inside the string, since a plain literal
// would end after "tok". The platform would answer with a good ticket, so Unavailable together
// with an empty record shows that the client stopped before sending.
TEST_F(PlatformClient, TokenThatCannotBeAHeaderIsNeverSent) {
  FakePlatform::route(route("/api/sso/ticket", 200, {{"json", {{"ticket", kTicket16}}}}));
  for (const std::string& bad : std::vector<std::string>{kAccess + "\r\nX-Injected: 1", kAccess + "\n",
                                                          std::string("tok\0en", 6), kAccess + "\x01"}) {
    const auto ticket = request_ticket(client, kBase, bad);
    ASSERT_FALSE(ticket.has_value());
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
  }
  EXPECT_TRUE(FakePlatform::requests("/api/sso/ticket").empty());
}

TEST_F(PlatformClient, ClientSession) {
  const json good = {{"user", {{"id", "user-1"}, {"name", "x"}}}, {"token", kAccess}, {"refreshToken", kRefresh},
                     {"more", true}};
  // The route answers a single time, which leaves the path free for the bad replies registered one
  // by one below.
  FakePlatform::route(route("/api/sso/client-session", 200, {{"json", good}, {"times", 1}}));
  const auto session = open_client_session(client, kBase, kTicket16);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->user_id, "user-1");
  EXPECT_EQ(session->token, kAccess);
  EXPECT_EQ(session->refresh_token, kRefresh);
  const json seen = FakePlatform::requests("/api/sso/client-session");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(json::parse(seen[0]["body"].get<std::string>()), json({{"ticket", kTicket16}}));
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
  // The ticket in the body is the only credential this call sends.
  EXPECT_FALSE(seen[0]["headers"].contains("authorization"));

  // Copies the good reply and changes one place in it, so each bad reply has a single defect. For
  // example, with("/user/id", 17) keeps the name and both tokens and turns only the id into a
  // number.
  const auto with = [&](const char* pointer, json value) {
    json reply = good;
    reply[json::json_pointer(pointer)] = std::move(value);
    return reply;
  };
  // A missing member needs an erase, since the helper can only replace a value, not remove it.
  json without_token = good;
  without_token.erase("token");
  const json bad_replies[] = {with("/user/id", 17), with("/user/id", ""), with("/user", "user-1"),
                              with("/refreshToken", 5), without_token, json::array()};
  for (const auto& reply : bad_replies) {
    SCOPED_TRACE(reply.dump());
    FakePlatform::route(route("/api/sso/client-session", 200, {{"json", reply}, {"times", 1}}));
    const auto bad = open_client_session(client, kBase, kTicket16);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), NetError::BadReply);
  }
}

TEST_F(PlatformClient, Refresh) {
  FakePlatform::route(route("/api/auth/refresh", 200,
                            {{"json", {{"token", "a"}, {"refreshToken", "b"}}}, {"times", 1}}));
  const auto fresh = refresh_session(client, kBase, kRefresh);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->token, "a");  // any length here
  EXPECT_EQ(fresh->refresh_token, "b");
  const json seen = FakePlatform::requests("/api/auth/refresh");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(json::parse(seen[0]["body"].get<std::string>()), json({{"refreshToken", kRefresh}}));

  // A refresh reply must bring both tokens: one without "refreshToken" is a BadReply despite its
  // status 200.
  FakePlatform::route(route("/api/auth/refresh", 200, {{"json", {{"token", "a"}}}, {"times", 1}}));
  EXPECT_EQ(refresh_session(client, kBase, kRefresh).error(), NetError::BadReply);
  FakePlatform::route(route("/api/auth/refresh", 401, {{"times", 1}}));
  EXPECT_EQ(refresh_session(client, kBase, kRefresh).error(), NetError::Refused);
}

TEST_F(PlatformClient, Logout) {
  // The platform answers with an error on purpose. The call hands nothing back to check, so the
  // test looks only at the request, which must have gone out exactly once.
  FakePlatform::route(route("/api/auth/logout", 500));
  send_logout(client, kBase, kRefresh);
  const json seen = FakePlatform::requests("/api/auth/logout");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(json::parse(seen[0]["body"].get<std::string>()), json({{"refreshToken", kRefresh}, {"everywhere", true}}));
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
}

}  // namespace
}  // namespace shared_signin
