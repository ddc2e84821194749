#pragma once
// Test helpers for the sandbox: the fake platform's control API, the session's Secret Service,
// child processes, and a check that no secret reaches standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace signin_test {

// The fake platform's origin: the platform base that these tests give the library.
inline constexpr char kPlatformBase[] = "https://app.quarn.example";

// The fake platform's control API (https://app.quarn.example/__ctl/...).
class FakePlatform {
 public:
  static void reset();
  // Adds a scripted route: {"method","path","status","headers","body"|"json","delay_ms",
  // "stall_after_headers_ms","close","times"}.
  static void route(const nlohmann::json& spec);
  // The requests the platform received for `path`, oldest first.
  static nlohmann::json requests(const std::string& path);
};

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv[0] (searched on PATH) with `input` on stdin and `env` added to the environment;
// kills it after `timeout`.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::seconds timeout = std::chrono::seconds(60));

// Runs the tests matching `filter` (usually DISABLED_ ones, which never run on their own) in a
// fresh copy of this test binary. libsecret keeps its service connection per process, so cases
// that need a different bus or store state run there.
ProgramResult run_in_child(const std::string& filter, const std::map<std::string, std::string>& env = {},
                           std::chrono::seconds timeout = std::chrono::seconds(60));

// secret-tool store --label x service ir.quarn.desktop.signin username shared target default,
// plus `extra` attribute pairs, with `secret` on stdin.
void store_with_secret_tool(const std::string& secret, const std::vector<std::string>& extra = {});

struct StoredItem {
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
};
// Every item in the store with service ir.quarn.desktop.signin, username shared, target default.
std::vector<StoredItem> stored_items();

// The default collection of the session's keyring.
void lock_default_collection();
void unlock_default_collection();  // with the sandbox's keyring password
bool default_collection_locked();

// A fresh directory under TMPDIR.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A D-Bus daemon of its own with no services and no service files.
class EmptyBus {
 public:
  EmptyBus();
  EmptyBus(const EmptyBus&) = delete;
  EmptyBus& operator=(const EmptyBus&) = delete;
  ~EmptyBus();
  std::string address() const { return "unix:path=" + (dir_.path() / "bus").string(); }

 private:
  TempDir dir_;
  int pid_ = -1;
};

std::string read_file(const std::filesystem::path& path);

// Captures standard error for a test and fails it when a listed secret shows up there, or in a
// text passed to `check_text`.
class SecretsStayOut : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void secret(std::string text) { secrets_.push_back(std::move(text)); }
  void check_text(const std::string& text);
  const std::string& captured() const { return captured_; }

 private:
  std::vector<std::string> secrets_;
  std::string captured_;
};

}  // namespace signin_test
