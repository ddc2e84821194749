#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "downloads/korvel_download.h"
#include "downloads/test_files.h"
#include "env_guard.h"
#include "korvel/install.h"
#include "korvel/installed.h"
#include "korvel/launch.h"

namespace {

using test_files::answer_of;
using test_files::mode_of;
using test_files::read_file;
using test_files::write_file;
namespace fs = std::filesystem;

TEST(InstalledProgram, NameAndVersionRules) {
  struct Case {
    std::string file;
    std::string name;
    std::string version;
  };
  const std::vector<Case> cases = {
      {"Editor-2.3.1-x86_64.AppImage", "Editor-2.3.1-x86_64", "2.3.1"},
      {"Tool-2.AppImage", "Tool-2", "2"},
      {"App.AppImage", "App", ""},
      {"tool.appimage", "tool.appimage", ""},
      {"x.AppImage.AppImage", "x", ""},
      {"Game-10..2.-beta.AppImage", "Game-10..2.-beta", "10..2"},
      {"v.10-x.AppImage", "v.10-x", ""},
      {"Player_3.0.AppImage", "Player_3.0", "3.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarn::program_name(c.file), c.name) << c.file;
    EXPECT_EQ(quarn::program_version(c.file), c.version) << c.file;
  }
}

TEST(KorvelLaunch, BrandTest) {
  struct Case {
    std::string path;
    bool quarn;
  };
  const std::vector<Case> cases = {
      {"/home/u/Applications/QuarnEditor.AppImage", true},
      {"/opt/QUARN Tools/editor", true},          // a folder's name counts
      {"/opt/\u06a9\u0648\u0627\u0631\u0646/app", true},  // the brand in Persian script
      {"/opt/qu\u00c0rn/app", false},
      {"/opt/other/editor", false},
      {"/opt/qua rn/editor", false},
      {std::string("/opt/other/editor\0QUARN", 23), true},  // the whole text, not the part before a NUL
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::is_quarn_program_path(c.path), c.quarn) << c.path;
}

class KorvelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TMPDIR", (tree_ / "tmp").string());
    env_.set("HOME", (tree_ / "home").string());
    fs::create_directories(tree_ / "tmp");
    fs::create_directories(tree_ / "bin");
  }

  // Downloads `content` into the korvel slot under `name`.
  fs::path download(const std::string& name, const std::string& base64, std::optional<std::uint64_t> total = {}) {
    auto path = quarn::quarn_korvel_begin(slot_, name, total);
    EXPECT_TRUE(path) << path.error().message;
    auto received = quarn::quarn_korvel_chunk(slot_, base64);
    EXPECT_TRUE(received) << received.error().message;
    return path ? fs::path(path->get<std::string>()) : fs::path();
  }

  webshell::CommandAnswer install(std::optional<std::string> kind = {}) {
    auto answer = answer_of([&](webshell::Responder r) { quarn::quarn_korvel_install(std::move(r), slot_, kind); });
    EXPECT_TRUE(answer) << "no answer";
    return answer ? *answer : webshell::fail("no answer");
  }

  // A stand-in `pkexec` on PATH that records its arguments and ends as `how` says.
  fs::path fake_pkexec(const std::string& how) {
    const fs::path log = tree_ / "pkexec.log";
    write_file(tree_ / "bin" / "pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + "'\n" + how + "\n", 0755);
    env_.set("PATH", (tree_ / "bin").string() + ":/usr/bin:/bin");
    return log;
  }

  test_files::TempTree tree_;
  EnvGuard env_;
  quarn::KorvelSlot slot_;
};

TEST_F(KorvelFiles, AppImageIsCopiedIntoApplicationsAndMadeExecutable) {
  const fs::path download_path = download("Quarn Tool.AppImage", "IyEvYmluL3NoCg==");  // "#!/bin/sh\n"
  const auto answer = install();
  ASSERT_TRUE(answer) << answer.error().message;
  const fs::path installed = tree_ / "home" / "Applications" / "QuarnTool.AppImage";
  EXPECT_EQ(answer->dump(), nlohmann::json({{"exit", 0}, {"path", installed.string()}}).dump());
  EXPECT_EQ(answer->dump().find("\"exit\""), 1u);
  EXPECT_EQ(read_file(installed), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(installed), 0755u);
  EXPECT_FALSE(fs::exists(download_path));
  EXPECT_EQ(quarn::quarn_korvel_chunk(slot_, "YWJj").error().message, "no download in progress");

  // Again under the same name: the earlier copy is replaced.
  download("Quarn Tool.AppImage", "YWJj");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(installed), "abc");
}

// A link already in the Applications folder is not followed: neither its target nor a file
// where a dangling one points is written or made executable.
TEST_F(KorvelFiles, AppImageInstallRefusesALinkInTheWay) {
  const fs::path apps = tree_ / "home" / "Applications";
  const fs::path victim = tree_ / "victim.txt";
  write_file(victim, "precious", 0644);
  fs::create_directories(apps);
  struct Case {
    std::string name;
    fs::path target;
  };
  for (const auto& c : std::vector<Case>{{"tool.AppImage", victim}, {"new.AppImage", tree_ / "nowhere"}}) {
    fs::create_symlink(c.target, apps / c.name);
    const fs::path path = download(c.name, "YWJj");
    const auto answer = install();
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, "refusing " + (apps / c.name).string() + ": it is a symbolic link");
    EXPECT_EQ(read_file(path), "abc") << c.name << ": the download is kept";
    EXPECT_TRUE(fs::is_symlink(apps / c.name));
  }
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_FALSE(fs::exists(tree_ / "nowhere"));
}

TEST_F(KorvelFiles, KindDecidesBeforeTheName) {
  download("tool.deb", "YWJj");
  auto answer = install("AppImage");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["path"], (tree_ / "home" / "Applications" / "tool.deb").string());

  download("tool.AppImage", "YWJj");
  answer = install("deb");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["path"], (tree_ / "home" / "Applications" / "tool.AppImage").string());

  const fs::path exe = download("tool.exe", "YWJj");
  EXPECT_EQ(install().error().message, "unknown package kind");
  EXPECT_TRUE(fs::exists(exe));
}

TEST_F(KorvelFiles, IncompleteDownloadsAreDeleted) {
  // One byte more on disk than was received.
  fs::path path = download("a.AppImage", "YWJj");
  write_file(path, "abcd");
  EXPECT_EQ(install().error().message, "incomplete download");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(install().error().message, "no download in progress");

  // Announced size not reached.
  path = download("a.AppImage", "YWJj", 4);
  EXPECT_EQ(install().error().message, "incomplete download");
  EXPECT_FALSE(fs::exists(path));

  // Nothing at all.
  path = download("a.AppImage", "");
  EXPECT_EQ(install().error().message, "incomplete download");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(KorvelFiles, WithoutHomeTheDownloadStays) {
  const fs::path path = download("a.AppImage", "YWJj", 3);
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(install().error().message, "no home");
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(KorvelFiles, DebianPackageGoesThroughPkexecAptGet) {
  struct Case {
    std::string how;
    int exit;
  };
  for (const auto& c : std::vector<Case>{{"exit 0", 0}, {"exit 100", 100}, {"kill -9 $$", -1}}) {
    const fs::path log = fake_pkexec(c.how);
    const fs::path path = download("Quarn Game_1.0.deb", "YWJj");
    const auto answer = install();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->dump(), nlohmann::json({{"exit", c.exit}}).dump()) << c.how;
    EXPECT_EQ(read_file(log), "apt-get\ninstall\n-y\n" + path.string() + "\n");
    EXPECT_FALSE(fs::exists(path)) << c.how;
  }
}

TEST_F(KorvelFiles, PkexecThatCannotStartKeepsTheDownload) {
  env_.set("PATH", (tree_ / "bin").string());
  const fs::path path = download("game.deb", "YWJj");
  EXPECT_EQ(install().error().message, std::strerror(ENOENT));
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(KorvelFiles, ListsAppImagesOfApplications) {
  EXPECT_EQ(quarn::list_installed_programs_task(), nlohmann::json::array());  // no folder yet
  const fs::path apps = tree_ / "home" / "Applications";
  write_file(apps / "Editor-2.3.1-x86_64.AppImage", "");
  write_file(apps / "tool.appimage", "");
  write_file(apps / "notes.txt", "");
  fs::create_directories(apps / "Folder.APPIMAGE");

  const auto listed = quarn::list_installed_programs_task();
  std::set<std::string> objects;
  for (const auto& program : listed) objects.insert(program.dump());
  const std::set<std::string> expected = {
      R"({"key":"Editor-2.3.1-x86_64.AppImage","location":")" + (apps / "Editor-2.3.1-x86_64.AppImage").string() +
          R"(","name":"Editor-2.3.1-x86_64","version":"2.3.1"})",
      R"({"key":"tool.appimage","location":")" + (apps / "tool.appimage").string() +
          R"(","name":"tool.appimage","version":""})",
      R"({"key":"Folder.APPIMAGE","location":")" + (apps / "Folder.APPIMAGE").string() +
          R"(","name":"Folder.APPIMAGE","version":""})",
  };
  EXPECT_EQ(objects, expected);

  const auto answer = answer_of([](webshell::Responder r) { quarn::quarn_korvel_installed(std::move(r)); });
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->size(), 3u);

  env_.set("HOME", std::nullopt);
  EXPECT_EQ(quarn::list_installed_programs_task(), nlohmann::json::array());
}

TEST_F(KorvelFiles, LaunchStartsTheProgramWithoutWaiting) {
  const fs::path marker = tree_ / "launched";
  const fs::path program = tree_ / "Quarn Apps" / "run.sh";
  write_file(program, "#!/bin/sh\nsleep 0.3\necho ran > '" + marker.string() + "'\n", 0755);

  const auto answer = quarn::quarn_korvel_launch("\"" + program.string() + "\"");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, nullptr);
  EXPECT_FALSE(fs::exists(marker));  // answered before the program got far
  EXPECT_TRUE(test_files::wait_until([&] { return read_file(marker) == "ran\n"; }));

  const fs::path plain = tree_ / "other" / "run.sh";
  write_file(plain, "#!/bin/sh\n", 0755);
  EXPECT_EQ(quarn::quarn_korvel_launch(plain.string()).error().message, "not a Quarn program");
  EXPECT_EQ(quarn::quarn_korvel_launch((tree_ / "quarn-missing").string()).error().message, "not installed");
  const fs::path not_executable = tree_ / "quarn.txt";
  write_file(not_executable, "text", 0644);
  EXPECT_EQ(quarn::quarn_korvel_launch(not_executable.string()).error().message, std::strerror(EACCES));
}

// The brand test judges the file that would start as well as the given path, so neither ".."
// after a folder of the brand's name nor a link of a branded name leads to any other program.
TEST_F(KorvelFiles, LaunchJudgesTheResolvedProgram) {
  using namespace std::string_literals;
  const fs::path log = tree_ / "started.log";
  const std::string script = "#!/bin/sh\necho \"$0\" >> '" + log.string() + "'\n";
  const fs::path other = tree_ / "other" / "run.sh";
  const fs::path branded = tree_ / "Quarn Apps" / "run.sh";
  write_file(other, script, 0755);
  write_file(branded, script, 0755);
  const fs::path data = tree_ / "home" / ".local" / "share" / "net.quarn.app";
  fs::create_directories(data);
  fs::create_directories(tree_ / "links");
  fs::create_symlink(other, tree_ / "links" / "quarn-tool");
  fs::create_symlink(branded, tree_ / "links" / "tool");
  fs::create_symlink(branded, tree_ / "links" / "quarn-link");
  fs::create_directory_symlink(tree_ / "other", tree_ / "Quarn Link");

  struct Case {
    std::string path;
    std::string answer;  // the error text, or "started"
  };
  const std::vector<Case> cases = {
      {data.string() + "/../../../../other/run.sh", "not a Quarn program"},
      {(tree_ / "links" / "quarn-tool").string(), "not a Quarn program"},
      {(tree_ / "Quarn Link" / "run.sh").string(), "not a Quarn program"},
      {(tree_ / "other" / ".." / "Quarn Apps" / "run.sh").string(), "started"},
      {(tree_ / "links" / "quarn-link").string(), "started"},
      {(tree_ / "links" / "tool").string(), "not a Quarn program"},  // the given path lacks the word
      // A NUL: no file has such a name, whatever the part before it names.
      {branded.string() + "\0junk"s, "not installed"},
      {other.string() + "\0quarn"s, "not installed"},
  };
  for (const auto& c : cases) {
    const auto answer = quarn::quarn_korvel_launch(c.path);
    EXPECT_EQ(answer ? std::string("started") : answer.error().message, c.answer) << c.path;
  }
  // Both starts went to the branded program itself.
  const std::string expected = branded.string() + "\n" + branded.string() + "\n";
  EXPECT_TRUE(test_files::wait_until([&] { return read_file(log) == expected; })) << read_file(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a wrong start to show
  EXPECT_EQ(read_file(log), expected);
}

}  // namespace
