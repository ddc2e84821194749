#include "harness.h"

#include "shared_signin/record.h"
#include "shared_signin/sign_out.h"
#include "shared_signin/vault.h"

namespace shared_signin {
namespace {

using signin_test::run_in_child;
using signin_test::stored_items;
using signin_test::store_with_secret_tool;

const std::string kToken1 = "rt1-AAAAAAAAAAAAAAAAAAAA";
const std::string kToken2 = "rt2-BBBBBBBBBBBBBBBBBBBB";

class SecretStore : public signin_test::SecretsStayOut {
 protected:
  void SetUp() override {
    SecretsStayOut::SetUp();
    secret(kToken1);
    secret(kToken2);
    ASSERT_TRUE(delete_shared_record(shared_vault()).has_value());
  }
  void TearDown() override {
    (void)delete_shared_record(shared_vault());
    SecretsStayOut::TearDown();
  }
};

TEST_F(SecretStore, WriteReadReplaceDelete) {
  const VaultCoordinates vault = shared_vault();
  auto absent = read_shared_record(vault);
  ASSERT_TRUE(absent.has_value()) << absent.error();
  EXPECT_FALSE(absent->has_value());

  const SharedRecord first = *make_shared_record("user-1", kToken1);
  ASSERT_TRUE(write_shared_record(vault, encode_shared_record(first)).has_value());
  auto read = read_shared_record(vault);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, first);

  auto items = stored_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, encode_shared_record(first));
  EXPECT_EQ(items[0].label, "shared@ir.quarn.desktop.signin:default (quarn-shared-signin 0.1.0)");
  const std::map<std::string, std::string> attributes = {{"service", "ir.quarn.desktop.signin"},
                                                         {"username", "shared"},
                                                         {"target", "default"},
                                                         {"application", "quarn-shared-signin"}};
  // We send no schema name, but gnome-keyring can report its own generic item type under that
  // name for our item (seen on a busy machine, not on every run); nothing else may be added.
  auto stored = items[0].attributes;
  if (stored.contains("xdg:schema")) {
    EXPECT_EQ(stored["xdg:schema"], "org.freedesktop.Secret.Generic");
    stored.erase("xdg:schema");
  }
  EXPECT_EQ(stored, attributes);

  const SharedRecord second = *make_shared_record("user-2", kToken2, 42);
  ASSERT_TRUE(write_shared_record(vault, encode_shared_record(second)).has_value());
  read = read_shared_record(vault);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, second);
  EXPECT_EQ(stored_items().size(), 1u);

  ASSERT_TRUE(delete_shared_record(vault).has_value());
  EXPECT_TRUE(stored_items().empty());
  read = read_shared_record(vault);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(delete_shared_record(vault).has_value());  // nothing left: still a success
}

TEST_F(SecretStore, ItemOfAnotherClientIsTheSameRecord) {
  // Another shell's client may add attributes of its own; the three identifying ones decide.
  const SharedRecord theirs = *make_shared_record("user-1", kToken1, 5);
  store_with_secret_tool(encode_shared_record(theirs), {"application", "another-shell", "xdg:schema", "org.other"});
  auto read = read_shared_record(shared_vault());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, theirs);

  const SharedRecord ours = *make_shared_record("user-2", kToken2, 6);
  ASSERT_TRUE(write_shared_record(shared_vault(), encode_shared_record(ours)).has_value());
  const auto items = stored_items();
  ASSERT_EQ(items.size(), 1u);  // its secret was replaced, no second item made
  EXPECT_EQ(items[0].secret, encode_shared_record(ours));

  ASSERT_TRUE(delete_shared_record(shared_vault()).has_value());
  EXPECT_TRUE(stored_items().empty());
}

TEST_F(SecretStore, GarbageReadsAsNoneAndStays) {
  for (const std::string garbage : {"garbage", "{\"v\":2}", "", "[1,\"u\",\"short\",1]"}) {
    SCOPED_TRACE(garbage);
    store_with_secret_tool(garbage);
    auto read = read_shared_record(shared_vault());
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_FALSE(read->has_value());
    EXPECT_EQ(stored_items().size(), 1u);  // a read repairs nothing
    ASSERT_TRUE(delete_shared_record(shared_vault()).has_value());
  }
}

TEST_F(SecretStore, SecretThatIsNotTextIsAFailure) {
  store_with_secret_tool("{\"v\":1,\"user_id\":\"u\xff\"}");
  auto read = read_shared_record(shared_vault());
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().empty());
}

// No Secret Service reachable: every store operation fails with a message, and sign-out answers
// NoVault without raising the stamp. Runs in a child because libsecret keeps its connection.
TEST(SecretStoreMissing, EveryOperationFails) {
  const std::string no_bus = "unix:path=/nonexistent/bus";
  const auto r1 = run_in_child("SecretStoreMissingChild.DISABLED_*", {{"DBUS_SESSION_BUS_ADDRESS", no_bus}});
  EXPECT_EQ(r1.status, 0) << r1.out << r1.err;
  EXPECT_NE(r1.out.find("[  PASSED  ] 1 test"), std::string::npos) << r1.out;

  // A bus of its own with nothing on it (no service files, so nothing can be activated).
  signin_test::EmptyBus bus;
  const auto r2 = run_in_child("SecretStoreMissingChild.DISABLED_*", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  EXPECT_EQ(r2.status, 0) << r2.out << r2.err;
  EXPECT_NE(r2.out.find("[  PASSED  ] 1 test"), std::string::npos) << r2.out;
}

class SecretStoreMissingChild : public signin_test::SecretsStayOut {};

TEST_F(SecretStoreMissingChild, DISABLED_EveryOperationFails) {
  secret(kToken1);
  const auto write = write_shared_record(shared_vault(), encode_shared_record(*make_shared_record("u", kToken1)));
  ASSERT_FALSE(write.has_value());
  EXPECT_FALSE(write.error().empty());
  check_text(write.error());
  const auto read = read_shared_record(shared_vault());
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().empty());
  const auto removed = delete_shared_record(shared_vault());
  ASSERT_FALSE(removed.has_value());
  EXPECT_FALSE(removed.error().empty());

  signin_test::TempDir dir;
  SigninContext context = make_signin_context(signin_test::kPlatformBase, dir.path());
  const auto out = shared_sign_out(context);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), SigninError::no_vault());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "signed-out-at"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "device.lock"));
}

// A locked collection fails every operation at once instead of prompting for its password (the
// sandbox has a display, so a prompt would wait there). Runs in a child under a deadline.
TEST(SecretStoreLocked, FailsWithoutPrompting) {
  const auto r = run_in_child("SecretStoreLockedChild.DISABLED_*", {}, std::chrono::seconds(40));
  if (signin_test::default_collection_locked()) signin_test::unlock_default_collection();
  EXPECT_FALSE(signin_test::default_collection_locked());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  (void)delete_shared_record(shared_vault());
}

class SecretStoreLockedChild : public signin_test::SecretsStayOut {};

TEST_F(SecretStoreLockedChild, DISABLED_FailsWithoutPrompting) {
  secret(kToken1);
  secret(kToken2);
  const VaultCoordinates vault = shared_vault();
  const SharedRecord record = *make_shared_record("user-1", kToken1);
  ASSERT_TRUE(write_shared_record(vault, encode_shared_record(record)).has_value());

  // An item in a locked collection: reading, replacing and deleting it all fail.
  signin_test::lock_default_collection();
  ASSERT_TRUE(signin_test::default_collection_locked());
  const auto read = read_shared_record(vault);
  ASSERT_FALSE(read.has_value());
  check_text(read.error());
  const auto write = write_shared_record(vault, encode_shared_record(*make_shared_record("user-2", kToken2)));
  ASSERT_FALSE(write.has_value());
  check_text(write.error());
  EXPECT_FALSE(delete_shared_record(vault).has_value());
  signin_test::TempDir dir;
  SigninContext context = make_signin_context(signin_test::kPlatformBase, dir.path());
  const auto out = shared_sign_out(context);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), SigninError::no_vault());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "signed-out-at"));

  signin_test::unlock_default_collection();
  ASSERT_FALSE(signin_test::default_collection_locked());
  const auto again = read_shared_record(vault);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, record);  // the failed operations changed nothing
  ASSERT_TRUE(delete_shared_record(vault).has_value());

  // No item and a locked default collection: a new item cannot be made.
  signin_test::lock_default_collection();
  ASSERT_TRUE(signin_test::default_collection_locked());
  EXPECT_FALSE(write_shared_record(vault, encode_shared_record(record)).has_value());
  signin_test::unlock_default_collection();
  EXPECT_TRUE(signin_test::stored_items().empty());
}

}  // namespace
}  // namespace shared_signin
