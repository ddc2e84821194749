#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "downloads/test_files.h"
#include "quarn/build_config.h"
#include "remote/remote_desktop.h"

namespace {

using test_files::write_file;
namespace fs = std::filesystem;

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(RemoteDesktop, PasswordRule) {
  const std::string two = "\xc3\xa9";       // é: two bytes
  const std::string three = "\xe2\x82\xac";  // €: three bytes
  struct Case {
    std::string password;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"1234567", false},
      {"12345678", true},
      {repeat(two, 8), true},     // 8 characters, 16 bytes
      {repeat(two, 7), false},
      {repeat(two, 64), true},    // 128 bytes
      {repeat(two, 65), false},   // 130 bytes
      {repeat(three, 43), false},  // 129 bytes
      {repeat(three, 42), true},  // 126 bytes
      {"pass word", true},
      {"password'", false},
      {"'password", false},
      {"pass\"word", false},
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::password_acceptable(c.password), c.ok) << c.password;
}

TEST(RemoteDesktop, InfoLineRule) {
  struct Case {
    std::string output;
    std::string info;
  };
  const std::vector<Case> cases = {
      {"engine 1.4 starting\r\n   {\"service\": true, \"id\": \"123 456 789\", \"v\": 2}\r\n{\"id\":\"late\"}",
       R"({"id":"123 456 789","installed":true,"service":true,"v":2})"},
      {"{\"service\": \"true\", \"id\": \"x\"}", R"({"id":null,"installed":true,"service":"true"})"},
      {"{\"service\": false, \"installed\": false}", R"({"id":null,"installed":true,"service":false})"},
      {"", R"({"id":null,"installed":true})"},
      {" \t\n ", R"({"id":null,"installed":true})"},
      {"log\n{ not json\n{\"service\": true, \"id\": 1}", R"({"id":null,"installed":true})"},
      {"{\"service\": true, \"id\": 7} trailing", R"({"id":null,"installed":true})"},
      {"{\"service\": true}", R"({"installed":true,"service":true})"},  // no id to keep, none added
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::engine_info_from_output(c.output).dump(), c.info) << c.output;
}

TEST(RemoteDesktop, OnlyTheRemoteDesktopPanelCounts) {
  EXPECT_TRUE(quarn::is_remote_desktop_panel_url("https://app.quarn.example/app/remote-desktop?standalone=1&sv=1"));
  EXPECT_TRUE(quarn::is_remote_desktop_panel_url("https://h/x/app/remote-desktop-beta"));
  EXPECT_FALSE(quarn::is_remote_desktop_panel_url("https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11"));
  EXPECT_FALSE(quarn::is_remote_desktop_panel_url("https://app.quarn.example/app/remote_desktop"));
}

TEST(RemoteDesktop, OtherBuildsRunNothing) {
  if (quarn::is_remote_desktop_build()) GTEST_SKIP() << "built for " << quarn::build::kPanelUrl;
  for (const auto& answer : {quarn::quarn_rd_start(), quarn::quarn_rd_set_password("long enough"),
                             quarn::quarn_rd_set_password("'"), quarn::quarn_rd_new_password(), quarn::quarn_rd_info()}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "not the remote-desktop app");
  }
}

TEST(RemoteDesktop, EngineCandidatesAndSearch) {
  EXPECT_EQ(quarn::remote_engine_candidates(fs::path("/srv/app/quarn-remote-desktop")),
            (std::vector<fs::path>{"/srv/app/engine/quarnremotedesktop", "/opt/quarn-remote-desktop/quarnremotedesktop",
                                   "/usr/bin/quarnremotedesktop"}));
  EXPECT_EQ(quarn::remote_engine_candidates(std::nullopt).size(), 2u);

  test_files::TempTree tree;
  const fs::path dir_one = tree / "one" / "quarnremotedesktop";
  const fs::path file_two = tree / "two" / "quarnremotedesktop";
  const fs::path link_three = tree / "three" / "quarnremotedesktop";
  const fs::path missing = tree / "four" / "quarnremotedesktop";
  fs::create_directories(dir_one);
  write_file(file_two, "#!/bin/sh\n", 0755);
  fs::create_directories(link_three.parent_path());
  fs::create_symlink(file_two, link_three);

  EXPECT_EQ(quarn::find_remote_engine_in({missing, dir_one, file_two, link_three}), file_two);
  EXPECT_EQ(quarn::find_remote_engine_in({dir_one, link_three, file_two}), link_three);
  EXPECT_EQ(quarn::find_remote_engine_in({missing, dir_one}), std::nullopt);
}

TEST(RemoteDesktop, EngineCaptureReadsTrimmedLossyOutput) {
  test_files::TempTree tree;
  const fs::path engine = tree / "engine" / "quarnremotedesktop";
  // Says where APPDIR points and what standard input holds, makes noise on standard error and
  // fails: neither the noise nor the status matters.
  write_file(engine,
             "#!/bin/sh\n"
             "head -c 100000 /dev/zero | tr '\\0' x >&2\n"
             "printf '  \\n%s|%s|' \"$1\" \"$APPDIR\"\n"
             "cat\n"
             "printf '\\377 \\n\\t'\n"
             "exit 3\n",
             0755);
  const auto output = quarn::run_engine_capture(engine, "--quarn-info");
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(*output, "--quarn-info|" + engine.parent_path().string() + "|\xef\xbf\xbd");

  const auto missing = quarn::run_engine_capture(tree / "nothing" / "quarnremotedesktop", "--quarn-info");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, std::strerror(ENOENT));
}

}  // namespace
