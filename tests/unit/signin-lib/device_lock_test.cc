#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "shared_signin/signin_dir.h"
#include "test_dir.h"

namespace shared_signin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sets a file's modification time to `offset` from now.
void set_age(const fs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Another shell: a child process that takes the lock, reports it, and releases it when told to
// (or after `hold`).
class OtherShell {
 public:
  OtherShell(const fs::path& directory, milliseconds hold) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      auto lock = acquire_device_lock(directory, milliseconds(3000));
      const char status = lock ? 'y' : 'n';
      (void)!::write(up[1], &status, 1);
      if (hold.count() > 0) {
        std::this_thread::sleep_for(hold);
      } else {
        char c;
        (void)!::read(down[0], &c, 1);
      }
      if (lock) lock->release();
      (void)!::write(up[1], "r", 1);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    from_child_ = up[0];
    to_child_ = down[1];
  }
  OtherShell(const OtherShell&) = delete;
  OtherShell& operator=(const OtherShell&) = delete;
  ~OtherShell() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_child_ >= 0) ::close(from_child_);
    if (to_child_ >= 0) ::close(to_child_);
  }
  // True once the child holds the lock.
  bool took_lock() {
    char c = 0;
    return ::read(from_child_, &c, 1) == 1 && c == 'y';
  }
  // Tells the child to release and waits until it has.
  void release() {
    (void)!::write(to_child_, "x", 1);
    char c = 0;
    (void)!::read(from_child_, &c, 1);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
};

// A process of the same user that holds the sign-in directory's advisory lock: busy with it, or
// stopped while it held it.
class GuardHolder {
 public:
  explicit GuardHolder(const fs::path& directory) {
    int up[2];
    if (::pipe(up) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      const char status = dir >= 0 && ::flock(dir, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(up[1], &status, 1);
      for (;;) ::pause();
    }
    ::close(up[1]);
    char c = 0;
    holds_ = ::read(up[0], &c, 1) == 1 && c == 'y';
    ::close(up[0]);
  }
  GuardHolder(const GuardHolder&) = delete;
  GuardHolder& operator=(const GuardHolder&) = delete;
  ~GuardHolder() { let_go(); }
  bool holds() const { return holds_; }
  void let_go() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

// Waits for `call` with a margin far beyond its own bound; a call still blocked then fails the
// test, and the holder lets go so that the call can end.
template <typename T>
T unless_stuck(std::future<T> call, GuardHolder& holder) {
  if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the call waited for the directory's advisory lock";
    holder.let_go();
  }
  return call.get();
}

TEST(DeviceLock, TakeAndRelease) {
  TestDir tmp;
  const fs::path dir = tmp.path() / "nested" / "signin";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0755));
  const fs::path lock_file = dir / "device.lock";
  {
    auto lock = acquire_device_lock(dir, milliseconds(3000));
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(read_text(lock_file), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0700));
    release_device_lock(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_FALSE(fs::exists(lock_file));
    release_device_lock(*lock);  // a second release does nothing
  }
  {
    auto lock = acquire_device_lock(dir, milliseconds(3000));
    ASSERT_TRUE(lock.has_value());
    DeviceLock moved = std::move(*lock);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(lock->held());
  }  // the guard releases when dropped
  EXPECT_FALSE(fs::exists(lock_file));
}

TEST(DeviceLock, StaleLockIsTakenAtOnce) {
  TestDir tmp;
  write_text(tmp.path() / "device.lock", "99999\n");
  set_age(tmp.path() / "device.lock", std::chrono::seconds(21));
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), milliseconds(3000));
  ASSERT_TRUE(lock.has_value());
  EXPECT_LT(seconds_since(start), 0.5);
  EXPECT_EQ(read_text(tmp.path() / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, RecentOrFutureLockIsWaitedFor) {
  for (const auto age : {std::chrono::seconds(19), std::chrono::seconds(-60)}) {
    SCOPED_TRACE(age.count());
    TestDir tmp;
    write_text(tmp.path() / "device.lock", "other\n");
    set_age(tmp.path() / "device.lock", age);
    const auto start = Clock::now();
    auto lock = acquire_device_lock(tmp.path(), milliseconds(600));
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind, LockFailure::Kind::TimedOut);
    EXPECT_GE(seconds_since(start), 0.58);
    EXPECT_EQ(read_text(tmp.path() / "device.lock"), "other\n");
  }
}

TEST(DeviceLock, UnreleasedLockTimesOutAfterTheWait) {
  TestDir tmp;
  OtherShell other(tmp.path(), milliseconds(0));
  ASSERT_TRUE(other.took_lock());
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), milliseconds(3000));
  const double waited = seconds_since(start);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::TimedOut);
  EXPECT_GE(waited, 2.9);
  EXPECT_LT(waited, 10.0);
  EXPECT_EQ(read_text(tmp.path() / "device.lock"), std::to_string(other.pid()) + "\n");
}

TEST(DeviceLock, WaiterGetsInWhenTheHolderReleases) {
  TestDir tmp;
  OtherShell other(tmp.path(), milliseconds(1000));
  ASSERT_TRUE(other.took_lock());
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), milliseconds(3000));
  const double waited = seconds_since(start);
  ASSERT_TRUE(lock.has_value());
  EXPECT_GE(waited, 0.85);
  EXPECT_LT(waited, 1.6);
}

TEST(DeviceLock, HolderThatLostTheLockLeavesTheNewHolderAlone) {
  // The new holder is another task of this process, then another shell.
  TestDir tmp;
  const fs::path lock_file = tmp.path() / "device.lock";
  {
    auto first = acquire_device_lock(tmp.path(), milliseconds(3000));
    ASSERT_TRUE(first.has_value());
    set_age(lock_file, std::chrono::seconds(21));  // the first holder overstayed
    std::expected<DeviceLock, LockFailure> second = std::unexpected(LockFailure{});
    std::thread([&] { second = acquire_device_lock(tmp.path(), milliseconds(3000)); }).join();
    ASSERT_TRUE(second.has_value());
    const ino_t taken = inode_of(lock_file);
    first->release();
    EXPECT_EQ(inode_of(lock_file), taken);
    second->release();
    EXPECT_FALSE(fs::exists(lock_file));
  }
  {
    auto first = acquire_device_lock(tmp.path(), milliseconds(3000));
    ASSERT_TRUE(first.has_value());
    set_age(lock_file, std::chrono::seconds(21));
    OtherShell other(tmp.path(), milliseconds(0));
    ASSERT_TRUE(other.took_lock());
    first->release();
    EXPECT_EQ(read_text(lock_file), std::to_string(other.pid()) + "\n");
    other.release();
    EXPECT_FALSE(fs::exists(lock_file));
  }
}

// Taking over a stale lock and releasing one's own lock check the lock file under the
// directory's advisory lock. Whoever else holds that must not make either wait past its bound.
TEST(DeviceLock, AdvisoryLockHeldElsewhereDoesNotStall) {
  TestDir tmp;
  const fs::path lock_file = tmp.path() / "device.lock";
  write_text(lock_file, "1\n");
  set_age(lock_file, std::chrono::seconds(30));
  {
    GuardHolder holder(tmp.path());
    ASSERT_TRUE(holder.holds());
    auto lock = unless_stuck(
        std::async(std::launch::async, [&] { return acquire_device_lock(tmp.path(), milliseconds(600)); }), holder);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind, LockFailure::Kind::TimedOut);
    EXPECT_EQ(read_text(lock_file), "1\n");  // not taken over behind the holder's back
  }
  auto own = acquire_device_lock(tmp.path(), milliseconds(3000));  // the holder is gone: taken over
  ASSERT_TRUE(own.has_value());
  GuardHolder holder(tmp.path());
  ASSERT_TRUE(holder.holds());
  unless_stuck(std::async(std::launch::async, [&] { own->release(); }), holder);
  EXPECT_FALSE(own->held());
  // A fresh lock is never taken over, so it goes without the advisory lock.
  EXPECT_FALSE(fs::exists(lock_file));
}

TEST(DeviceLock, SymlinkedDirectoryIsRefused) {
  TestDir tmp;
  const fs::path real = tmp.path() / "real";
  fs::create_directories(real);
  fs::permissions(real, fs::perms(0755));
  fs::create_directory_symlink(real, tmp.path() / "link");
  for (const fs::path& dir : {tmp.path() / "link", fs::path((tmp.path() / "link").string() + "/")}) {
    SCOPED_TRACE(dir.string());
    const auto start = Clock::now();
    auto lock = acquire_device_lock(dir, milliseconds(3000));
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind, LockFailure::Kind::Failed);
    EXPECT_EQ(lock.error().message, "the sign-in directory is a symbolic link");
    EXPECT_LT(seconds_since(start), 0.5);
    EXPECT_FALSE(fs::exists(real / "device.lock"));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0755));
  }
}

// Many shells finding the same stale lock at once: exactly one may hold the lock at a time.
TEST(DeviceLock, SimultaneousTakeoversOfAStaleLockLetOneHolderIn) {
  auto* shared = static_cast<std::atomic<int>*>(
      ::mmap(nullptr, 3 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::atomic<int>& holders = shared[0];
  std::atomic<int>& most = shared[1];
  std::atomic<int>& go = shared[2];
  for (int trial = 0; trial < 15; ++trial) {
    TestDir tmp;
    write_text(tmp.path() / "device.lock", "1\n");
    set_age(tmp.path() / "device.lock", std::chrono::seconds(30));
    holders = 0;
    most = 0;
    go = 0;
    std::vector<pid_t> children;
    for (int i = 0; i < 12; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        while (go.load() == 0) {
        }  // all start together
        auto lock = acquire_device_lock(tmp.path(), milliseconds(5000));
        if (lock) {
          const int now = ++holders;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(milliseconds(20));
          --holders;
          lock->release();
        }
        ::_exit(lock ? 0 : 1);
      }
      children.push_back(pid);
    }
    go = 1;
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a taker did not get the lock in time";
    }
    EXPECT_EQ(most.load(), 1) << "trial " << trial;
  }
  ::munmap(shared, 3 * sizeof(std::atomic<int>));
}

// Root can hand a directory to another user; as anyone else the case cannot be set up.
TEST(DeviceLock, DirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory owned by another user";
  TestDir tmp;
  const fs::path dir = tmp.path() / "signin";
  fs::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto lock = acquire_device_lock(dir, milliseconds(3000));
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Failed);
  EXPECT_EQ(lock.error().message, "the sign-in directory is owned by another user");
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLock, SymlinkedLockFileIsNotFollowed) {
  TestDir tmp;
  const fs::path dir = tmp.path() / "signin";
  fs::create_directories(dir);
  fs::create_symlink(tmp.path() / "target", dir / "device.lock");  // dangling: O_CREAT would make it
  auto lock = acquire_device_lock(dir, milliseconds(200));
  EXPECT_FALSE(lock.has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "target"));
}

TEST(DeviceLock, UncreatableDirectoryFailsAtOnce) {
  TestDir tmp;
  write_text(tmp.path() / "file", "x");
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path() / "file" / "signin", milliseconds(3000));
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Failed);
  EXPECT_FALSE(lock.error().message.empty());
  EXPECT_LT(seconds_since(start), 0.5);
}

TEST(DeviceLock, StaleLockThatCannotBeRemovedIsBoundedByTheWait) {
  TestDir tmp;
  fs::create_directory(tmp.path() / "device.lock");  // a directory: unlink fails on it
  set_age(tmp.path() / "device.lock", std::chrono::seconds(60));
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), milliseconds(500));
  const double waited = seconds_since(start);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::TimedOut);
  EXPECT_GE(waited, 0.48);
  EXPECT_LT(waited, 2.0);
}

}  // namespace
}  // namespace shared_signin
