/*
 * Exercises descriptor ownership, complete writes, errno texts and the guarded opening of folders
 * and files against the real kernel. The ownership and write tests use plain descriptors and a
 * pipe. The opening tests run in a fixture that builds a fresh folder holding a directory, a file,
 * a link to each and a FIFO, and their tables name these entries. Refusals are compared by kind,
 * and by errno where a table gives one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "base/errno_text.h"
#include "base/fd.h"

namespace {

namespace fs = std::filesystem;
using Kind = base::PathRefusal::Kind;

// F_GETFD fails on a closed number. The answer is about the number and not the file, so ask before
// anything else is opened: a new descriptor could take the same number.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class Folder : public testing::Test {
 protected:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "base-fd-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so pattern holds the real
    // path afterwards.
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    fs::create_directory(root_ / "dir");
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test reads it.
    std::ofstream(root_ / "file") << "kept";
    fs::create_symlink(root_ / "dir", root_ / "link-to-dir");
    fs::create_symlink(root_ / "file", root_ / "link-to-file");
    ::mkfifo((root_ / "fifo").c_str(), 0600);
  }
  ~Folder() override {
    std::error_code ec;
    // With ec a failure is not thrown out of the destructor. Links are removed themselves, not
    // followed.
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST(Fd, ClosesWhenItGoesAndNotWhatItHandedOver) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  { const base::Fd owner(raw); }
  EXPECT_FALSE(is_open(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    base::Fd owner(raw);
    base::Fd second(other);
    owner = std::move(second);  // the one it held is closed, the moved one kept
    EXPECT_FALSE(is_open(raw));
    EXPECT_TRUE(is_open(other));
    EXPECT_EQ(owner.get(), other);
    EXPECT_FALSE(second);
    // release() gives the number up without closing it, so other stays open although owner goes at
    // the end of the block.
    EXPECT_EQ(owner.release(), other);
  }
  EXPECT_TRUE(is_open(other));
  base::Fd closing(other);
  EXPECT_TRUE(closing.close());
  EXPECT_FALSE(is_open(other));
  EXPECT_FALSE(closing);
}

// The reader interrupts the blocked writer with a signal after each read, so that the writes
// come back short; a descriptor opened for reading cannot be written and answers in the system's
// words.
TEST(WriteAll, WritesEverythingOrSaysWhy) {
  struct sigaction interrupt {}, before {};
  // Even an empty handler is needed, because the default action of SIGUSR1 ends the process.
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no restart: a write that has moved some bytes returns their count
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &before), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  base::Fd read_end(fds[0]), write_end(fds[1]);
  // 4 << 20 is 4194304 bytes, far more than a pipe normally holds, so the writer has to block
  // while the reader drains it.
  const std::string text(4 << 20, 'q');
  std::string received;
  // Taken here because pthread_self() inside the lambda would name the reader.
  const pthread_t writer = ::pthread_self();
  std::thread reader([&] {
    char buffer[16384];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
      ::pthread_kill(writer, SIGUSR1);
    }
  });
  EXPECT_TRUE(base::write_all(write_end.get(), text).has_value());
  // The reader's loop ends at end of file, which comes once the write end is closed; joining first
  // would wait forever. The old handler goes back after the join, since the reader may send
  // signals until then.
  write_end.reset();
  reader.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(received.size(), text.size());

  const auto refused = base::write_all(read_end.get(), "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), base::errno_text(EBADF));
}

TEST(ErrnoText, SystemWords) {
  EXPECT_EQ(base::errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(base::errno_text(EACCES), "Permission denied");
}

TEST_F(Folder, PrivateDirectoryIsTheDirectoryItselfAndOurs) {
  const struct {
    const char* name;
    std::optional<Kind> refusal;  // none: opened
    // Zero leaves the errno unchecked, as for the links, where the kind alone is compared.
    int error;
  } cases[] = {
      {"dir", std::nullopt, 0},
      {"dir/", std::nullopt, 0},
      {"link-to-dir", Kind::SymbolicLink, 0},
      {"link-to-dir/", Kind::SymbolicLink, 0},  // a trailing slash would follow the link
      {"file", Kind::NotADirectory, ENOTDIR},
      {"file/below", Kind::NotADirectory, ENOTDIR},
      {"missing", Kind::System, ENOENT},
  };
  for (const auto& c : cases) {
    const auto opened = base::open_private_directory(root_.string() + "/" + c.name);
    if (!c.refusal) {
      ASSERT_TRUE(opened) << c.name;
      struct stat st {};
      ASSERT_EQ(::fstat(opened->get(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
      continue;
    }
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind, *c.refusal) << c.name;
    if (c.error) {
      EXPECT_EQ(opened.error().error, c.error) << c.name;
    }
  }
}

TEST_F(Folder, PrivateDirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  // The id only has to differ from the effective user's, which is 0 once the check above has
  // passed.
  ASSERT_EQ(::chown((root_ / "dir").c_str(), 65534, 65534), 0);
  const auto opened = base::open_private_directory(root_ / "dir");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, Kind::OtherOwner);
}

// Nothing is followed or waited for: a link's target stays as it was and a FIFO with no writer
// does not hold up the open.
TEST_F(Folder, FilesInAFolderNeverThroughALink) {
  const base::Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const struct {
    const char* name;
    int flags;
    // any is for open_in_directory and regular for open_regular_file_in. They differ for the FIFO
    // and the directory, which the first opens and the second refuses.
    std::optional<Kind> any, regular;  // none: opened
  } cases[] = {
      {"file", O_RDONLY, std::nullopt, std::nullopt},
      {"new", O_WRONLY | O_CREAT, std::nullopt, std::nullopt},
      {"link-to-file", O_WRONLY | O_TRUNC, Kind::SymbolicLink, Kind::SymbolicLink},
      {"link-to-dir", O_RDONLY, Kind::SymbolicLink, Kind::SymbolicLink},
      {"fifo", O_RDONLY, std::nullopt, Kind::NotARegularFile},
      {"dir", O_RDONLY, std::nullopt, Kind::NotARegularFile},
      {"missing", O_RDONLY, Kind::System, Kind::System},
  };
  for (const auto& c : cases) {
    // The first pass creates "new" and the second finds it there; both succeed because O_CREAT
    // comes without O_EXCL.
    for (const bool regular : {false, true}) {
      const auto opened = regular ? base::open_regular_file_in(dir.get(), c.name, c.flags)
                                  : base::open_in_directory(dir.get(), c.name, c.flags);
      const auto& expected = regular ? c.regular : c.any;
      if (!expected) {
        ASSERT_TRUE(opened) << c.name;
        // O_NONBLOCK is what lets a FIFO be opened for reading at once with no writer, and it is
        // still set on the descriptor handed back.
        EXPECT_NE(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0) << c.name;
        EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0) << c.name;
      } else {
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().kind, *expected) << c.name << (regular ? " (regular)" : "");
      }
    }
  }
  // The link-to-file case asked for O_TRUNC, so this file would be empty had the link been
  // followed.
  std::ifstream in(root_ / "file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

}  // namespace
