#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "downloads/test_files.h"
#include "env_guard.h"
#include "update/update_commands.h"

namespace {

using test_files::mode_of;
using test_files::read_file;
using test_files::wait_until;
using test_files::write_file;
namespace fs = std::filesystem;

TEST(UpdateProgress, PercentTable) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  };
  const std::vector<Case> cases = {
      {0, 0, -1}, {12345, 0, -1}, {994, 1000, 99}, {995, 1000, 100}, {5, 1000, 1},
      {4, 1000, 0}, {1500, 1000, 100}, {1, 3, 33}, {2, 3, 67}, {0, 1000, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quarn::update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(UpdateProgress, PayloadKeepsItsKeyOrder) {
  EXPECT_EQ(quarn::update_progress(5, 1000).dump(), R"({"received":5,"total":1000,"percent":1})");
  EXPECT_EQ(quarn::update_progress(7, 0).dump(), R"({"received":7,"total":0,"percent":-1})");
}

class UpdateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TMPDIR", (tree_ / "tmp").string());
    fs::create_directories(tree_ / "tmp");
    fs::create_directories(tree_ / "bin");
    const fs::path opener = tree_ / "bin" / "xdg-open";
    write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (tree_ / "xdg-open.log").string() + "'\n", 0755);
    env_.set("PATH", (tree_ / "bin").string() + ":/usr/bin:/bin");
  }

  fs::path download(const std::string& name, const std::string& base64, std::optional<std::uint64_t> total = {}) {
    auto path = quarn::quarn_update_begin(slot_, name, total);
    EXPECT_TRUE(path) << path.error().message;
    if (!base64.empty()) {
      auto received = quarn::update_chunk(slot_, base64, nullptr);
      EXPECT_TRUE(received) << received.error().message;
    }
    return path ? fs::path(path->get<std::string>()) : fs::path();
  }

  webshell::CommandAnswer install() {
    return quarn::update_install(slot_, [this] { ++quit_threads_; });
  }

  // A script that writes its arguments to `marker`.
  std::string recorder(const fs::path& marker) {
    return "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n";
  }

  test_files::TempTree tree_;
  EnvGuard env_;
  quarn::UpdateSlot slot_;
  int quit_threads_ = 0;
};

TEST_F(UpdateFiles, ChunkReportsProgressAfterReleasingTheLock) {
  download("shell.AppImage", "", 1000);
  std::vector<std::string> events;
  bool lock_free = true;
  const quarn::ProgressSink sink = [&](const nlohmann::ordered_json& progress) {
    events.push_back(progress.dump());
    // From another thread: trying a mutex that this thread holds would prove nothing.
    const bool free_now = std::async(std::launch::async, [this] {
                            if (!slot_.lock.try_lock()) return false;
                            slot_.lock.unlock();
                            return true;
                          }).get();
    lock_free = lock_free && free_now;
  };
  EXPECT_EQ(quarn::update_chunk(slot_, "YWJj", sink).value(), 3u);
  EXPECT_EQ(quarn::update_chunk(slot_, "", sink).value(), 3u);
  EXPECT_EQ(quarn::update_chunk(slot_, "YW-j", sink).error().message, "bad base64");
  EXPECT_EQ(events, (std::vector<std::string>{R"({"received":3,"total":1000,"percent":0})",
                                              R"({"received":3,"total":1000,"percent":0})"}));
  EXPECT_TRUE(lock_free);
}

TEST_F(UpdateFiles, InstallChecksTheDownloadAndKeepsIt) {
  EXPECT_EQ(install().error().message, "no download in progress");

  const fs::path path = download("shell.deb", "YWJj", 4);
  EXPECT_EQ(install().error().message, "size mismatch");
  write_file(path, "abcd");
  EXPECT_EQ(install().error().message, "incomplete download");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(slot_.session.path, path);

  download("shell.deb", "");
  EXPECT_EQ(install().error().message, "incomplete download");
  EXPECT_EQ(quit_threads_, 0);

  // The missing chunk arrives after a failed install: the next one goes through.
  download("shell.deb", "YWJj", 6);
  EXPECT_EQ(install().error().message, "size mismatch");
  ASSERT_TRUE(quarn::update_chunk(slot_, "ZGVm", nullptr));
  EXPECT_EQ(install().value(), path.string());
  EXPECT_TRUE(wait_until([&] { return read_file(tree_ / "xdg-open.log") == path.string() + "\n"; }));
  EXPECT_EQ(quit_threads_, 1);
  EXPECT_EQ(slot_.session.path, path);
}

TEST_F(UpdateFiles, WindowsInstallerRunsSilentlyOnceItIsExecutable) {
  const fs::path marker = tree_ / "setup.args";
  const std::string script = recorder(marker);
  const fs::path path = download("Setup.EXE", test_files::base64_of(script));
  EXPECT_EQ(mode_of(path) & 0111, 0u);
  EXPECT_EQ(install().error().message, std::string("Failed to start installer: ") + std::strerror(EACCES));
  EXPECT_EQ(quit_threads_, 0);

  ::chmod(path.c_str(), 0700);
  EXPECT_EQ(install().value(), path.string());
  EXPECT_TRUE(wait_until([&] { return read_file(marker) == "/S /UPDATE /R\n"; }));
  EXPECT_EQ(quit_threads_, 1);
}

TEST_F(UpdateFiles, AppImageIsMadeExecutableAndRun) {
  const fs::path marker = tree_ / "appimage.args";
  const fs::path path = download("shell.AppImage", test_files::base64_of(recorder(marker)));
  EXPECT_EQ(install().value(), path.string());
  EXPECT_EQ(mode_of(path), 0755u);
  EXPECT_TRUE(wait_until([&] { return fs::exists(marker); }));
  EXPECT_EQ(read_file(marker), "\n");
}

}  // namespace
