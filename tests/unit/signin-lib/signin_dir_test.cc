#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "env_guard.h"
#include "shared_signin/signin_dir.h"
#include "test_dir.h"

namespace shared_signin {
namespace {

namespace fs = std::filesystem;

// Reference 64-bit FNV-1a; the directory's hash is its low half.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

TEST(SigninDirectory, HomeHash) {
  EXPECT_EQ(home_hash("/home/alice"), 0x13a54afau);
  EXPECT_EQ(home_hash(""), 0x84222325u);
  for (std::string_view home : {"/home/alice", "/root", "/home/\xd8\xb9\xd9\x84\xdb\x8c", "/"}) {
    EXPECT_EQ(home_hash(home), static_cast<std::uint32_t>(fnv1a64(home))) << home;
  }
}

TEST(SigninDirectory, FromEnvironment) {
  using Env = std::optional<std::string>;
  struct Case {
    const char* name;
    Env own, runtime, tmp, home;
    std::string expected;
  };
  const Case cases[] = {
      {"own directory unchanged", "/srv/signin", "/run/user/1000", "/var/tmp", "/home/alice", "/srv/signin"},
      {"empty own directory ignored", "", "/run/user/1000", std::nullopt, "/home/alice",
       "/run/user/1000/quarn-signin-13a54afa"},
      {"runtime directory", std::nullopt, "/run/user/1000", "/var/tmp", "/home/alice",
       "/run/user/1000/quarn-signin-13a54afa"},
      {"empty runtime directory falls back to TMPDIR", std::nullopt, "", "/var/tmp", "/home/alice",
       "/var/tmp/quarn-signin-13a54afa"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/quarn-signin-84222325"},
      {"empty TMPDIR is the working directory", std::nullopt, std::nullopt, "", "/home/alice",
       "quarn-signin-13a54afa"},
      {"HOME not UTF-8 hashes nothing", std::nullopt, std::nullopt, std::nullopt, "/home/\xff",
       "/tmp/quarn-signin-84222325"},
      {"empty HOME", std::nullopt, std::nullopt, "/t", "", "/t/quarn-signin-84222325"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    env.set("QUARN_SIGNIN_DIR", c.own);
    env.set("XDG_RUNTIME_DIR", c.runtime);
    env.set("TMPDIR", c.tmp);
    env.set("HOME", c.home);
    EXPECT_EQ(signin_dir(), fs::path(c.expected));
  }
}

TEST(SignedOutStamp, Reading) {
  const struct {
    std::string content;
    std::int64_t expected;
  } cases[] = {
      {" 123\n", 123},
      {"+7", 7},
      {"-5", -5},
      {"12a", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"1 2", 0},
      {"9223372036854775807\n", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"\xe2\x80\x83" "42\xc2\xa0", 42},  // Unicode white space around it
      {"42\xff", 0},
      {std::string(60, ' ') + "42", 42},
      {std::string(70, ' ') + "42", 0},  // longer than any stamp: not read to its end
  };
  TestDir dir;
  for (const auto& c : cases) {
    write_text(dir.path() / "signed-out-at", c.content);
    EXPECT_EQ(read_signed_out_at(dir.path()), c.expected) << '"' << c.content << '"';
  }
  fs::remove(dir.path() / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  EXPECT_EQ(read_signed_out_at(dir.path() / "missing"), 0);
}

TEST(SignedOutStamp, WritingRaisesIt) {
  const struct {
    std::optional<std::string> current;
    std::int64_t now;
    std::string written;
  } cases[] = {
      {"1000\n", 900, "1001\n"},
      {"100\n", 900, "900\n"},
      {"900\n", 900, "901\n"},
      {std::nullopt, 900, "900\n"},
      {"garbage", 900, "900\n"},
      {"9223372036854775807", 5, "9223372036854775807\n"},
  };
  for (const auto& c : cases) {
    TestDir dir;
    const fs::path directory = dir.path() / "a" / "b";  // missing parents are created
    if (c.current) {
      fs::create_directories(directory);
      write_text(directory / "signed-out-at", *c.current);
    }
    const auto value = write_signed_out_stamp(directory, c.now);
    EXPECT_EQ(read_text(directory / "signed-out-at"), c.written);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::to_string(*value) + "\n", c.written);
  }
}

TEST(SignedOutStamp, SymbolicLinksAreNotFollowed) {
  TestDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  write_text(elsewhere, "555\n");
  fs::create_symlink(elsewhere, dir.path() / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  EXPECT_FALSE(write_signed_out_stamp(dir.path(), 900).has_value());
  EXPECT_EQ(read_text(elsewhere), "555\n");
}

// Runs `work` on a thread of its own; a call still blocked after a generous time fails the test,
// and `unblock` then frees it so the thread can end.
template <typename T>
std::optional<T> unless_stuck(std::function<T()> work, const std::function<void()>& unblock) {
  auto result = std::async(std::launch::async, std::move(work));
  if (result.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return result.get();
  ADD_FAILURE() << "the call blocked";
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) unblock();
  return std::nullopt;
}

// Frees a call blocked on the FIFO: a reader blocked in open or read gets a writer that goes away
// again (end of file), a writer blocked in open gets a reader that stays for the rest of the test.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(fs::path fifo) : fifo_(std::move(fifo)) {}
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;
  ~FifoUnblocker() {
    if (reader_ >= 0) ::close(reader_);
  }
  void operator()() {
    if (const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) ::close(writer);
    if (reader_ < 0) reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

 private:
  fs::path fifo_;
  int reader_ = -1;
};

// Anyone who can write the directory can put something there that is not a stamp file. Reading
// and writing neither block on it nor take it for a stamp.
TEST(SignedOutStamp, OnlyARegularFileIsAStamp) {
  TestDir dir;
  const fs::path stamp = dir.path() / "signed-out-at";
  ASSERT_EQ(::mkfifo(stamp.c_str(), 0600), 0);
  FifoUnblocker unblocker(stamp);
  const auto unblock = [&] { unblocker(); };
  EXPECT_EQ(unless_stuck<std::int64_t>([&] { return read_signed_out_at(dir.path()); }, unblock), 0);
  const auto written = unless_stuck<std::optional<std::int64_t>>(
      [&] { return write_signed_out_stamp(dir.path(), 900); }, unblock);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, std::nullopt);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(stamp)));
  // With a reader on the other end, the write still leaves the FIFO alone.
  const int reader = ::open(stamp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto with_reader = unless_stuck<std::optional<std::int64_t>>(
      [&] { return write_signed_out_stamp(dir.path(), 900); }, unblock);
  ASSERT_TRUE(with_reader.has_value());
  EXPECT_EQ(*with_reader, std::nullopt);
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
}

// The directory gets the lock's checks: one that is a symbolic link, or that belongs to another
// user (who could have made it first under the shared temporary folder), holds no stamp, and
// nothing is written into it.
TEST(SignedOutStamp, DirectoryThatAnotherUserControlsIsIgnored) {
  const struct {
    const char* name;
    bool needs_root;
    std::function<fs::path(const fs::path& real)> make;  // the directory to use, given the real one
  } cases[] = {
      {"symbolic link", false,
       [](const fs::path& real) {
         fs::create_directory_symlink(real, real.parent_path() / "link");
         return real.parent_path() / "link";
       }},
      {"symbolic link with a trailing slash", false,
       [](const fs::path& real) {
         fs::create_directory_symlink(real, real.parent_path() / "link");
         return fs::path((real.parent_path() / "link").string() + "/");
       }},
      {"owned by another user", true,
       [](const fs::path& real) {
         EXPECT_EQ(::chown(real.c_str(), 65534, 65534), 0);
         return real;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("skipped \"%s\": needs root to make a directory owned by another user\n", c.name);
      continue;
    }
    TestDir tmp;
    const fs::path real = tmp.path() / "signin";
    fs::create_directories(real);
    write_text(real / "signed-out-at", "555\n");
    const fs::path directory = c.make(real);
    EXPECT_EQ(read_signed_out_at(directory), 0);
    EXPECT_EQ(write_signed_out_stamp(directory, 900), std::nullopt);
    EXPECT_EQ(read_text(real / "signed-out-at"), "555\n");
    EXPECT_EQ(read_signed_out_at(real), c.needs_root ? 0 : 555);
  }
}

TEST(SignedOutStamp, UnwritableDirectoryIsSkipped) {
  TestDir dir;
  write_text(dir.path() / "file", "x");
  EXPECT_FALSE(write_signed_out_stamp(dir.path() / "file" / "sub", 900).has_value());
}

TEST(SigninLog, OneLineWithPrefix) {
  testing::internal::CaptureStderr();
  signin_log("forget: no record");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[quarn-signin] forget: no record\n");
}

TEST(SigninLog, LinesFromThreadsDoNotInterleave) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (char c = 'a'; c < 'a' + 8; ++c) {
    threads.emplace_back([c] {
      for (int i = 0; i < 50; ++i) signin_log(std::string(2000, c));
    });
  }
  for (auto& t : threads) t.join();
  const std::string out = testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(pos, end - pos);
    ASSERT_EQ(line.size(), 15u + 2000u);
    ASSERT_EQ(line.substr(0, 15), "[quarn-signin] ");
    ASSERT_EQ(line.find_first_not_of(line[15], 15), std::string::npos);
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, 400u);
}

}  // namespace
}  // namespace shared_signin
