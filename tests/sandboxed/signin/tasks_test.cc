/*
 * Runs the mint, adopt and forget tasks through a table of outcomes and checks the returned
 * result, the exact text on stderr and whether the lock file is there afterwards. Each row resets
 * FakePlatform, installs its own canned replies, clears the shared vault record and works in a new
 * temporary directory. The vault outlives a row, so the record is deleted before each one and once
 * more after the loop. Stderr is captured only around the task call, which keeps setup output out
 * of the comparison.
 */
#include <expected>
#include <fstream>
#include <string>
#include <vector>

#include "shared_signin/record.h"
#include "shared_signin/vault.h"
#include "signin-lib/harness.h"
#include "signin/signin_commands.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using signin_test::FakePlatform;
using Result = std::expected<bool, std::string>;

const std::string kAccess = "tasks-access-token-0123456789";
const std::string kTicket = "tasks-ticket-0123456789abcdef";
const std::string kRefresh = "tasks-refresh-token-0123456789";
// A forget row finds this token in the vault beforehand, while kRefresh arrives in the session
// reply.
const std::string kStoredRefresh = "tasks-stored-refresh-0123456789";

// A string reply goes under "body" and anything else under "json", which is how the "reply not
// JSON" row can answer with raw HTML.
json route(const std::string& path, int status, json reply) {
  json spec = {{"method", "POST"}, {"path", path}, {"status", status}};
  if (reply.is_string())
    spec["body"] = reply;
  else
    spec["json"] = std::move(reply);
  return spec;
}

// These replies are built during static initialization in order of definition, so the strings they
// use must stay above them.
const json kTicketGiven = route("/api/sso/ticket", 200, {{"ticket", kTicket}});
const json kSessionOpened = route("/api/sso/client-session", 200,
                                  {{"user", {{"id", "u-7"}}}, {"token", "tasks-session-access"}, {"refreshToken", kRefresh}});
const json kLoggedOut = route("/api/auth/logout", 200, json::object());

enum class Task { Mint, Adopt, Forget };

// Each task logs exactly one line for its outcome, whatever the outcome, and answers with the
// text it logged.
TEST(SigninTasks, OneLogLinePerOutcome) {
  // The rows with a lock held still get the routes of a successful run, so "busy" can only come
  // from the lock and not from a missing reply.
  const struct {
    const char* name;
    Task task;
    std::string argument;
    std::vector<json> routes;
    bool record;       // a shared record is stored beforehand
    bool lock_held;    // another shell holds the device lock throughout
    // Forget has two successful answers: true when a record was removed and false when there was
    // none. Errors carry the short code that also ends the log line.
    Result result;
    std::string line;
  } cases[] = {
      {"mint", Task::Mint, kAccess, {kTicketGiven, kSessionOpened}, false, false, true, "mint: shared record written"},
      {"mint, access of spaces", Task::Mint, " \t ", {}, false, false, std::unexpected("bad-token"), "mint: bad-token"},
      {"mint, lock held", Task::Mint, kAccess, {kTicketGiven, kSessionOpened}, false, true, std::unexpected("busy"),
       "mint: busy"},
      {"mint, ticket refused", Task::Mint, kAccess, {route("/api/sso/ticket", 401, {{"error", "no"}})}, false, false,
       std::unexpected("refused"), "mint: refused"},
      {"mint, platform down", Task::Mint, kAccess, {route("/api/sso/ticket", 500, json::object())}, false, false,
       std::unexpected("unavailable"), "mint: unavailable"},
      {"mint, reply not JSON", Task::Mint, kAccess, {route("/api/sso/ticket", 200, "<html>no</html>")}, false, false,
       std::unexpected("bad-reply"), "mint: bad-reply"},
      {"mint, refresh token too short for a record", Task::Mint, kAccess,
       {kTicketGiven,
        route("/api/sso/client-session", 200, {{"user", {{"id", "u-7"}}}, {"token", "t"}, {"refreshToken", "short"}})},
       false, false, std::unexpected("no-vault"), "mint: no-vault"},
      {"adopt", Task::Adopt, kTicket, {kSessionOpened}, false, false, true, "adopt: shared record written"},
      {"adopt, empty ticket", Task::Adopt, "", {}, false, false, std::unexpected("bad-ticket"), "adopt: bad-ticket"},
      {"adopt, lock held", Task::Adopt, kTicket, {kSessionOpened}, false, true, std::unexpected("busy"), "adopt: busy"},
      {"adopt, ticket refused", Task::Adopt, kTicket, {route("/api/sso/client-session", 403, json::object())}, false,
       false, std::unexpected("refused"), "adopt: refused"},
      {"forget", Task::Forget, "", {kLoggedOut}, true, false, true, "forget: record removed"},
      {"forget, no record", Task::Forget, "", {kLoggedOut}, false, false, false, "forget: no record"},
      {"forget, lock held", Task::Forget, "", {kLoggedOut}, true, true, std::unexpected("busy"), "forget: busy"},
  };
  const auto vault = shared_signin::shared_vault();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform::reset();
    for (const auto& spec : c.routes) FakePlatform::route(spec);
    // A row such as "mint" leaves its record behind, and "forget, no record" needs an empty vault.
    ASSERT_TRUE(shared_signin::delete_shared_record(vault).has_value());
    if (c.record) {
      // The result is dereferenced unchecked, so kStoredRefresh must stay long enough to be
      // accepted as a record's token.
      const auto record = shared_signin::make_shared_record("u-1", kStoredRefresh);
      ASSERT_TRUE(shared_signin::write_shared_record(vault, shared_signin::encode_shared_record(*record)).has_value());
    }
    signin_test::TempDir tmp;
    const fs::path directory = tmp.path() / "signin";
    if (c.lock_held) {
      // The stream below does not create parent directories. In the other rows the task is given a
      // directory that does not exist yet.
      fs::create_directories(directory);
      std::ofstream(directory / "device.lock") << "99999\n";
    }

    testing::internal::CaptureStderr();
    // Forget is the final branch without a test of its own, so a new enumerator would run
    // forget_task until it gets a branch here.
    const Result result = c.task == Task::Mint    ? quarn::mint_task(directory, c.argument)
                          : c.task == Task::Adopt ? quarn::adopt_task(directory, c.argument)
                                                  : quarn::forget_task(directory);
    const std::string logged = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, c.result);
    // Comparing the whole capture, for example "[quarn-signin] mint: busy\n", also catches a
    // second line or stray output.
    EXPECT_EQ(logged, "[quarn-signin] " + c.line + "\n");
    // This covers both directions: a lock the task took is gone, and a lock held by another shell
    // is still in place after "busy".
    EXPECT_EQ(fs::exists(directory / "device.lock"), c.lock_held);  // released on every path
  }
  (void)shared_signin::delete_shared_record(vault);
}

}  // namespace
