/*
 * Tests signing out with the session's Secret Service, a scripted platform and a temporary sign-in
 * directory. The tests arrange a stored record, a platform answer or a lock, call shared_sign_out,
 * and then look at the three places it may touch: the vault, the signed-out-at file and the
 * requests the platform received. A result of true goes with a valid record, false with none, and
 * an error with a lock that could not be had.
 */
#include "harness.h"

#include <fstream>

#include "shared_signin/signin_dir.h"
#include "shared_signin/sign_out.h"
#include "shared_signin/vault.h"

namespace shared_signin {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using signin_test::FakePlatform;
using Clock = std::chrono::steady_clock;

// Serves both as the stored token and as the registered secret, so the search of standard error
// looks for the very text the library handles.
const std::string kRefresh = "signout-refresh-0123456789";

class SharedSignOut : public signin_test::SecretsStayOut {
 protected:
  // Capture starts first so that output from the setup is checked as well. The vault belongs to
  // the session and outlives a single test, so a leftover record is deleted here.
  void SetUp() override {
    SecretsStayOut::SetUp();
    secret(kRefresh);
    FakePlatform::reset();
    FakePlatform::route({{"method", "POST"}, {"path", "/api/auth/logout"}, {"status", 200}, {"json", json::object()}});
    ASSERT_TRUE(delete_shared_record(shared_vault()).has_value());
  }
  // The base class goes last, which keeps standard error captured while the record is deleted.
  void TearDown() override {
    (void)delete_shared_record(shared_vault());
    // Every path releases the lock.
    EXPECT_FALSE(fs::exists(dir.path() / "device.lock"));
    SecretsStayOut::TearDown();
  }
  void store_record() {
    ASSERT_TRUE(write_shared_record(shared_vault(), encode_shared_record(*make_shared_record("user-1", kRefresh)))
                    .has_value());
  }
  // Separates two cases: a failed read fails the test, while a successful read without a record
  // just returns nullopt.
  std::optional<SharedRecord> stored() {
    auto read = read_shared_record(shared_vault());
    EXPECT_TRUE(read.has_value());
    return read ? *read : std::nullopt;
  }
  // Must be declared before `context`, whose initializer uses its path.
  signin_test::TempDir dir;
  // The "signin" subdirectory is not created by the fixture, so a test can put something else at
  // that path.
  SigninContext context = make_signin_context(signin_test::kPlatformBase, dir.path() / "signin");
};

TEST_F(SharedSignOut, NoRecord) {
  const std::int64_t before = now_millis();
  const auto out = shared_sign_out(context);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(*out);
  // The time is written even though there was nothing to remove.
  EXPECT_GE(read_signed_out_at(context.directory), before);  // the other shells still notice
  EXPECT_TRUE(FakePlatform::requests("/api/auth/logout").empty());
}

TEST_F(SharedSignOut, ValidRecordIsRevokedAndRemoved) {
  store_record();
  const auto out = shared_sign_out(context);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out);
  EXPECT_FALSE(stored().has_value());
  EXPECT_GT(read_signed_out_at(context.directory), 0);
  const json seen = FakePlatform::requests("/api/auth/logout");
  // Fatal, because the lines below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  // Compared as parsed JSON, so key order and spacing do not matter.
  EXPECT_EQ(json::parse(seen[0]["body"].get<std::string>()), json({{"refreshToken", kRefresh}, {"everywhere", true}}));
  EXPECT_EQ(seen[0]["headers"]["user-agent"], "QuarnDesktop-Signin/0.1.0");
}

TEST_F(SharedSignOut, PlatformAnswerDoesNotMatter) {
  for (const int status : {401, 500}) {
    SCOPED_TRACE(status);
    // Drops the 200 route from SetUp, or the previous round's route, before scripting the new
    // status.
    FakePlatform::reset();
    FakePlatform::route({{"method", "POST"}, {"path", "/api/auth/logout"}, {"status", status}, {"body", "no"}});
    // Stored again in each round, since the sign-out before it removed the record.
    store_record();
    const auto out = shared_sign_out(context);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out);
    EXPECT_FALSE(stored().has_value());
  }
}

TEST_F(SharedSignOut, PlatformDown) {
  store_record();
  // Points at port 1 of the same host, where a connection is expected to fail. The fixture is
  // built anew for each test, so the change does not spread.
  context.platform_base = "https://app.quarn.example:1";
  const auto out = shared_sign_out(context);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out);
  EXPECT_FALSE(stored().has_value());
  EXPECT_GT(read_signed_out_at(context.directory), 0);
}

TEST_F(SharedSignOut, GarbageItemIsRemovedWithoutTellingThePlatform) {
  // Has the attributes of a shared record but contents that do not decode as one.
  signin_test::store_with_secret_tool("garbage");
  const auto out = shared_sign_out(context);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(*out);
  // Counts raw store items, since stored() goes through the record reader.
  EXPECT_TRUE(signin_test::stored_items().empty());
  EXPECT_GT(read_signed_out_at(context.directory), 0);
  EXPECT_TRUE(FakePlatform::requests("/api/auth/logout").empty());
}

TEST_F(SharedSignOut, TwoSignOutsInOneMillisecond) {
  // A frozen clock makes both sign-outs fall in the same millisecond. The second must still be
  // newer, so 1700000000000 is followed by 1700000000001.
  context.clock = [] { return std::int64_t{1700000000000}; };
  ASSERT_TRUE(shared_sign_out(context).has_value());
  EXPECT_EQ(read_signed_out_at(context.directory), 1700000000000);
  ASSERT_TRUE(shared_sign_out(context).has_value());
  EXPECT_EQ(signin_test::read_file(context.directory / "signed-out-at"), "1700000000001\n");
}

TEST_F(SharedSignOut, BusyWhenAnotherShellHoldsTheLock) {
  store_record();
  // Another shell's fresh lock file: the lock is the file's existence, whoever made it.
  fs::create_directories(context.directory);
  // The content doubles as a marker: finding "1\n" afterwards shows that the lock was neither
  // taken over nor rewritten.
  std::ofstream(context.directory / "device.lock") << "1\n";
  const auto start = Clock::now();
  const auto out = shared_sign_out(context);
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(signin_test::read_file(context.directory / "device.lock"), "1\n");
  // Removed before the fatal assertion, which could otherwise return with the lock still in place.
  fs::remove(context.directory / "device.lock");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), SigninError::busy());
  // The call has to keep trying for about three seconds before it reports busy; the bound leaves a
  // little slack.
  EXPECT_GE(waited, 2.9);
  // From here on: a busy result leaves the record, the time file and the platform untouched.
  EXPECT_TRUE(stored().has_value());
  EXPECT_FALSE(fs::exists(context.directory / "signed-out-at"));
  EXPECT_TRUE(FakePlatform::requests("/api/auth/logout").empty());
}

TEST_F(SharedSignOut, BusyWhenTheDirectoryIsASymbolicLink) {
  store_record();
  fs::create_directories(dir.path() / "real");
  // The link leads to a usable directory, so following it would succeed; the test expects a
  // refusal.
  fs::create_directory_symlink(dir.path() / "real", context.directory);
  const auto out = shared_sign_out(context);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), SigninError::busy());
  EXPECT_TRUE(stored().has_value());
  // Looks in the link's target, where a write through the link would have landed.
  EXPECT_FALSE(fs::exists(dir.path() / "real" / "signed-out-at"));
}

}  // namespace
}  // namespace shared_signin
