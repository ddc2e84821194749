#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    const char* content;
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
