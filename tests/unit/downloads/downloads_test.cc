/*
 * Runs the download commands against real files: names are sanitized, base64 chunks decoded, and a
 * session goes from begin through chunks to cancel or install. The fixture points TMPDIR at a
 * private tree, so the download folders are made there, and it holds one KorvelSlot whose session
 * (path, received, total) carries the state from one command to the next. A chunk needs an earlier
 * begin and is added to the file that begin chose. Later tests put links, plain files and other
 * users' folders in the way and check that these are refused or avoided and that their contents
 * stay unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "downloads/base64.h"
#include "downloads/installer_name.h"
#include "downloads/korvel_download.h"
#include "downloads/test_files.h"
#include "downloads/transfer.h"
#include "env_guard.h"
#include "korvel/install.h"
#include "update/update_commands.h"

namespace {

using test_files::mode_of;
using test_files::read_file;
using test_files::write_file;
namespace fs = std::filesystem;

struct NameCase {
  std::string given;
  std::string expected;  // the sanitized name, or the error text
  bool ok;
};

TEST(SanitizeInstallerName, Table) {
  const std::string a124(124, 'a');
  // Only the part after the last slash or backslash counts, and dots at its ends go before the
  // kind is judged: ".deb" becomes "deb", which has no extension left. The last extension decides,
  // in either case of letters, so app.DEB passes and tool.exe.txt does not.
  const std::vector<NameCase> cases = {
      {"../../x/Setup Tool (1).AppImage", "SetupTool1.AppImage", true},
      {"C:\\Temp\\app.DEB", "app.DEB", true},
      {"..Tool_v-2.msi..", "Tool_v-2.msi", true},
      {"dir/", "bad installer name", false},
      {"", "bad installer name", false},
      {"...", "bad installer name", false},
      {".deb", "unsupported installer kind", false},
      // Cyrillic letters are dropped, leaving "exe".
      {"\xd1\x83\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xba\xd0\xb0.exe", "unsupported installer kind",
       false},
      {"shell.tar.gz", "unsupported installer kind", false},
      {"tool.exe.txt", "unsupported installer kind", false},
      {a124 + ".exe", a124 + ".exe", true},              // 128 bytes
      {"a" + a124 + ".exe", "bad installer name", false},  // 129 bytes
      // The limit applies after dropping: 130 characters given, 128 kept.
      {"x/" + a124 + ".e x e", a124 + ".exe", true},
  };
  for (const auto& c : cases) {
    const auto got = quarn::sanitize_installer_name(c.given);
    if (c.ok) {
      ASSERT_TRUE(got) << c.given << " -> " << got.error();
      EXPECT_EQ(*got, c.expected) << c.given;
    } else {
      ASSERT_FALSE(got) << c.given << " -> " << *got;
      EXPECT_EQ(got.error(), c.expected) << c.given;
    }
  }
}

TEST(DecodeBase64, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // absent: "bad base64"
  };
  // White space is skipped, padding may be missing, and the first '=' ends the text, so "YWI=!!!"
  // still gives "ab". A lone "Y" carries six bits, too few for a byte, and gives nothing. The URL
  // variant's '-' and '_' are refused.
  const std::vector<Case> cases = {
      {"YWJj", "abc"},
      {"YW Jj\n", "abc"},
      {"YWI=", "ab"},
      {"YWI", "ab"},
      {"YWI=!!!", "ab"},
      {"Y", ""},
      {"", ""},
      {"\tYWJjZA\r\n==", "abcd"},
      {"/+/+", "\xff\xef\xfe"},
      {"YW-j", std::nullopt},
      {"YW_j", std::nullopt},
      {"YW\x01j", std::nullopt},
      {"YW\xc3\xa9j", std::nullopt},
  };
  // One buffer for every case, first filled with bytes of a longer text: the reused buffer of
  // the chunk commands must hold exactly each text's bytes, never a rest of the one before.
  std::vector<std::uint8_t> reused(64, 0xAA);
  for (const auto& c : cases) {
    const auto got = quarn::decode_base64(c.text);
    const auto into = quarn::decode_base64_into(c.text, reused);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
      ASSERT_TRUE(into) << c.text;
      EXPECT_EQ(std::string(reused.begin(), reused.end()), *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), "bad base64");
      ASSERT_FALSE(into) << c.text;
      EXPECT_EQ(into.error(), "bad base64");
      // A refused text leaves the buffer empty rather than holding what came before the bad
      // character, such as the 'a' that "YW" already gives.
      EXPECT_TRUE(reused.empty()) << c.text;
    }
  }
}

class KorvelSlotFiles : public ::testing::Test {
 protected:
  // This has to come before the first begin, which places its folder under TMPDIR.
  void SetUp() override { env_.set("TMPDIR", tree_.root().string()); }

  fs::path folder() const { return tree_ / "quarn-korvel"; }
  std::string begin_ok(const std::string& name, std::optional<std::uint64_t> total = std::nullopt) {
    auto answer = quarn::quarn_korvel_begin(slot_, name, total);
    // The message is built only when the expectation fails, so error() is not read from a
    // successful answer. The test then goes on with an empty path.
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? answer->get<std::string>() : "";
  }
  // The stand-by text makes an unexpected success show up as a plain mismatch, without reading an
  // error that is not there.
  std::string error_of(const webshell::CommandAnswer& answer) { return answer ? "(no error)" : answer.error().message; }

  // Declared first and so destroyed last, after the slot and the guard over TMPDIR.
  test_files::TempTree tree_;
  EnvGuard env_;
  quarn::KorvelSlot slot_;
};

TEST_F(KorvelSlotFiles, BeginChunkCancelStates) {
  EXPECT_EQ(error_of(quarn::quarn_korvel_chunk(slot_, "YWJj")), "no download in progress");

  const std::string path = begin_ok("../Tool.AppImage", 6);
  EXPECT_EQ(path, (folder() / "Tool.AppImage").string());
  EXPECT_EQ(mode_of(folder()), 0700u);
  // begin creates the file at once, before any chunk has come.
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(slot_.session.total, 6u);

  // Each answer is the running count: 3 bytes, still 3 after an empty chunk, nothing added by the
  // refused one, then 6 more for 9, although 6 were announced.
  EXPECT_EQ(quarn::quarn_korvel_chunk(slot_, "YWJj").value(), 3u);
  EXPECT_EQ(quarn::quarn_korvel_chunk(slot_, "").value(), 3u);
  EXPECT_EQ(error_of(quarn::quarn_korvel_chunk(slot_, "YW-j")), "bad base64");
  // Past the announced size: completeness is judged at install.
  EXPECT_EQ(quarn::quarn_korvel_chunk(slot_, "ZGVmZ2hp").value(), 9u);
  EXPECT_EQ(read_file(path), "abcdefghi");

  // The same name again truncates and restarts; another name leaves the first file behind.
  begin_ok("Tool.AppImage");
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(slot_.session.received, 0u);
  // A total that was not given is kept as 0, which also clears the 6 of the earlier begin.
  EXPECT_EQ(slot_.session.total, 0u);
  ASSERT_TRUE(quarn::quarn_korvel_chunk(slot_, "YWJj"));
  const std::string second = begin_ok("other.deb");
  EXPECT_EQ(read_file(path), "abc");
  // The count starts again with the new file, so this is 3 and not 6.
  EXPECT_EQ(quarn::quarn_korvel_chunk(slot_, "eHl6").value(), 3u);
  EXPECT_EQ(read_file(second), "xyz");

  EXPECT_EQ(quarn::quarn_korvel_cancel(slot_).value(), nullptr);
  EXPECT_FALSE(fs::exists(second));
  // Cancel deletes the file of the current session only; the one left behind by the earlier begin
  // stays.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(slot_.session.path);
  EXPECT_EQ(slot_.session.received, 0u);
  EXPECT_EQ(error_of(quarn::quarn_korvel_chunk(slot_, "YWJj")), "no download in progress");
  // Cancelling with no download in progress is no error and gives the same null answer.
  EXPECT_EQ(quarn::quarn_korvel_cancel(slot_).value(), nullptr);
}

TEST_F(KorvelSlotFiles, RefusedNamesLeaveTheSlotAndDiskAlone) {
  const std::string path = begin_ok("keep.exe", 10);
  EXPECT_EQ(error_of(quarn::quarn_korvel_begin(slot_, "notes.txt", 1)), "unsupported installer kind");
  EXPECT_EQ(error_of(quarn::quarn_korvel_begin(slot_, "//", 1)), "bad installer name");
  // A name is judged before the slot is touched, so the running download keeps its path, its total
  // of 10 and its place as the only file in the folder.
  EXPECT_EQ(slot_.session.path, fs::path(path));
  EXPECT_EQ(slot_.session.total, 10u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 1);
}

TEST_F(KorvelSlotFiles, FileDeletedBehindOurBackIsNotRecreated) {
  const std::string path = begin_ok("gone.deb");
  ASSERT_TRUE(quarn::quarn_korvel_chunk(slot_, "YWJj"));
  fs::remove(path);
  EXPECT_EQ(error_of(quarn::quarn_korvel_chunk(slot_, "YWJj")), std::strerror(ENOENT));
  EXPECT_FALSE(fs::exists(path));
  // A chunk must not make the file anew, as the result would lack its first three bytes. Nothing
  // was written, so the count stays at 3.
  EXPECT_EQ(slot_.session.received, 3u);
}

// Another local user can make entries in a shared temporary directory before us.
TEST_F(KorvelSlotFiles, PlantedLinksAreRefusedAndTheirTargetsUntouched) {
  const fs::path victim_dir = tree_ / "victim";
  // The target has the same name as the download, so following the folder link would empty this
  // very file.
  write_file(victim_dir / "Setup.exe", "precious");

  // The folder itself is a link.
  fs::create_directory_symlink(victim_dir, folder());
  auto answer = quarn::quarn_korvel_begin(slot_, "Setup.exe", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message.find("symbolic link"), std::string::npos) << answer.error().message;
  EXPECT_EQ(read_file(victim_dir / "Setup.exe"), "precious");
  EXPECT_FALSE(slot_.session.path);

  // The file in a genuine folder is a link, at begin and between chunks.
  fs::remove(folder());
  // The remove above took away the link and not victim_dir, so this makes a real folder in its
  // place.
  fs::create_directory(folder());
  fs::create_symlink(victim_dir / "Setup.exe", folder() / "Setup.exe");
  answer = quarn::quarn_korvel_begin(slot_, "Setup.exe", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message.find("symbolic link"), std::string::npos) << answer.error().message;
  EXPECT_EQ(read_file(victim_dir / "Setup.exe"), "precious");

  const std::string path = begin_ok("Other.exe");
  // Swapping the file after a good begin shows that a chunk checks the path again instead of
  // relying on what begin saw.
  fs::remove(path);
  fs::create_symlink(victim_dir / "Setup.exe", path);
  answer = quarn::quarn_korvel_chunk(slot_, "YWJj");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message.find("symbolic link"), std::string::npos) << answer.error().message;
  EXPECT_EQ(read_file(victim_dir / "Setup.exe"), "precious");
  EXPECT_EQ(slot_.session.received, 0u);
}

TEST_F(KorvelSlotFiles, FolderThatIsNotADirectoryOrIsTooOpen) {
  write_file(folder(), "a file");
  auto answer = quarn::quarn_korvel_begin(slot_, "a.deb", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message.find("not a directory"), std::string::npos) << answer.error().message;

  // A folder of ours that others may enter is narrowed before anything is put in it.
  fs::remove(folder());
  // The mode is set by the chmod that follows, because the umask narrows the one a folder is
  // created with.
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0777);
  begin_ok("a.deb");
  EXPECT_EQ(mode_of(folder()), 0700u);
}

// When another user holds both the name and our own variant of it, nothing is put in either.
TEST_F(KorvelSlotFiles, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  // The variant carries the effective user id, so for root, whom this test needs, it is
  // quarn-korvel-0.
  const fs::path ours = tree_ / ("quarn-korvel-" + std::to_string(::geteuid()));
  for (const fs::path& taken : {folder(), ours}) {
    fs::create_directory(taken);
    if (::chown(taken.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "chown: " << std::strerror(errno);
  }
  auto answer = quarn::quarn_korvel_begin(slot_, "a.deb", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message.find("another user"), std::string::npos) << answer.error().message;
  EXPECT_FALSE(fs::exists(folder() / "a.deb"));
  EXPECT_FALSE(fs::exists(ours / "a.deb"));
}

// Another user may take a download folder's name first in a shared temporary directory; our
// downloads then go to a folder of our own beside it, installs still work, and theirs stays
// as it was, for both slots.
TEST_F(KorvelSlotFiles, FolderOfAnotherUserInTheWayIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  constexpr uid_t kOther = 65534;
  // The Korvel install puts its file under HOME, in Applications, so HOME has to lie inside the
  // tree as well.
  env_.set("HOME", (tree_ / "home").string());
  const fs::path marker = tree_ / "update-ran";
  // The payload is a script that leaves a marker when it runs, which proves that an update was
  // really started.
  const std::string script = "#!/bin/sh\necho ran > '" + marker.string() + "'\n";
  const std::string data = test_files::base64_of(script);
  quarn::UpdateSlot update;

  // One slot's commands with the name of its folder. download must run before installed, which
  // works on the session that download left in the slot.
  struct Flow {
    std::string folder;
    std::function<webshell::CommandAnswer()> download;  // begin and one chunk; answers the path
    std::function<bool()> installed;                    // install, and see that it did its work
  };
  const std::vector<Flow> flows = {
      {"quarn-korvel",
       [&]() -> webshell::CommandAnswer {
         auto path = quarn::quarn_korvel_begin(slot_, "Quarn Tool.AppImage", std::nullopt);
         if (path && !quarn::quarn_korvel_chunk(slot_, data)) return webshell::fail("chunk failed");
         return path;
       },
       [&] {
         auto answer = test_files::answer_of(
             [&](webshell::Responder r) { quarn::quarn_korvel_install(std::move(r), slot_, std::nullopt); });
         EXPECT_TRUE(answer && *answer) << (answer ? answer->error().message : "no answer");
         // The name loses its space on the way, and the installed copy must hold exactly the bytes
         // that were sent.
         return read_file(tree_ / "home" / "Applications" / "QuarnTool.AppImage") == script;
       }},
      {"quarn-update",
       [&]() -> webshell::CommandAnswer {
         auto path = quarn::quarn_update_begin(update, "shell.AppImage", std::nullopt);
         if (path && !quarn::update_chunk(update, data, nullptr)) return webshell::fail("chunk failed");
         return path;
       },
       [&] {
         auto answer = quarn::update_install(update, nullptr);
         EXPECT_TRUE(answer) << answer.error().message;
         // Polled because the started script writes the marker in its own time. Comparing the
         // whole line keeps a file that is created but still empty from counting.
         return test_files::wait_until([&] { return read_file(marker) == "ran\n"; });
       }},
  };
  const fs::path their_target = tree_ / "their-target";
  write_file(their_target / "keep.txt", "theirs");
  for (const bool link : {false, true}) {
    for (const auto& flow : flows) {
      SCOPED_TRACE(flow.folder + (link ? ", a link" : ", a folder"));
      const fs::path taken = tree_ / flow.folder;
      // Both rounds use the same names, so the leftovers go first. On a link remove_all deletes
      // the link alone and spares their_target.
      fs::remove_all(taken);
      // A marker left from the first round would make the second look as if its update had run.
      fs::remove_all(marker);
      if (link) {
        fs::create_directory_symlink(their_target, taken);
        // lchown changes the owner of the link itself, where chown would follow it to the target.
        ASSERT_EQ(::lchown(taken.c_str(), kOther, kOther), 0) << std::strerror(errno);
      } else {
        write_file(taken / "keep.txt", "theirs");
        ASSERT_EQ(::chown(taken.c_str(), kOther, kOther), 0) << std::strerror(errno);
      }

      const auto path = flow.download();
      ASSERT_TRUE(path) << path.error().message;
      const fs::path ours = tree_ / (flow.folder + "-" + std::to_string(::geteuid()));
      EXPECT_EQ(fs::path(path->get<std::string>()).parent_path(), ours);
      EXPECT_EQ(mode_of(ours), 0700u);
      EXPECT_TRUE(flow.installed());

      struct stat st {};
      // lstat looks at the entry itself, so for a link the owner compared is the link's and not
      // that of the folder behind it.
      ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kOther);
      EXPECT_EQ(fs::is_symlink(taken), link);
      for (const fs::path& theirs : {taken, their_target}) {
        if (theirs == their_target && !link) continue;
        // One entry means that only keep.txt is there and no download was added. In the link round
        // both paths lead to the same folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(theirs), {}), 1) << theirs;
        EXPECT_EQ(read_file(theirs / "keep.txt"), "theirs") << theirs;
      }
    }
  }
}

TEST_F(KorvelSlotFiles, UpdateFolderIsSeparate) {
  quarn::UpdateSlot update;
  auto path = quarn::begin_download(update, quarn::kUpdateFolderName, "shell.AppImage", 4);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (tree_ / "quarn-update" / "shell.AppImage").string());
  auto progress = quarn::append_chunk(update, "YWJj");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->received, 3u);
  EXPECT_EQ(progress->total, 4u);
  // The slots share no state: a download in the update slot leaves the Korvel session without a
  // path.
  EXPECT_FALSE(slot_.session.path);
}

}  // namespace
