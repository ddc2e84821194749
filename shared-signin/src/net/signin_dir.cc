#include "shared_signin/signin_dir.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/env.h"
#include "base/errno_text.h"
#include "base/fd.h"
#include "base/utf8.h"

namespace shared_signin {
namespace {

namespace fs = std::filesystem;

constexpr auto kStaleAfter = std::chrono::seconds(20);
constexpr auto kRetryPause = std::chrono::milliseconds(40);
// The advisory lock is held for microseconds; a short pause between tries is plenty.
constexpr auto kGuardRetryPause = std::chrono::milliseconds(2);
constexpr auto kReleaseGuardWait = std::chrono::milliseconds(250);
// A stamp is at most 20 characters; anything longer than this is not read to its end.
constexpr std::size_t kStampReadLimit = 64;

using base::errno_text;
using base::Fd;

// Taking over a stale lock and removing one's own lock happen under an advisory lock on the
// directory, held only for the check and the removal. Without it two takers can both judge
// the same file stale, and the second removes the lock the first has just made. Any process of
// the user can hold that advisory lock (or be stopped holding it), so it is only ever tried
// without blocking, until a deadline: callers are promised the lock or a failure within a bound.
class TakeoverGuard {
 public:
  TakeoverGuard(int dir_fd, std::chrono::steady_clock::time_point deadline) : fd_(dir_fd) {
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        usable_ = true;  // a file system without advisory locks: go on unguarded, as ever
        return;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kGuardRetryPause, deadline - now));
    }
  }
  TakeoverGuard(const TakeoverGuard&) = delete;
  TakeoverGuard& operator=(const TakeoverGuard&) = delete;
  ~TakeoverGuard() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  // False when someone else kept the advisory lock until the deadline.
  bool usable() const { return held_ || usable_; }

 private:
  int fd_;
  bool held_ = false;
  bool usable_ = false;
};

std::chrono::nanoseconds age_of(const struct stat& st) {
  const auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::now().time_since_epoch() - mtime;
}

// Wall-clock age of a file's modification time; none when it cannot be read.
std::optional<std::chrono::nanoseconds> age_of(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return age_of(st);
}

// Opens an existing sign-in directory, refusing one that another user could redirect: a
// symbolic link, or a directory of another owner (under the shared temporary folder anyone may
// make it first).
std::expected<Fd, LockFailure> open_checked_directory(const fs::path& directory) {
  auto dir = base::open_private_directory(directory);
  if (dir) return std::move(*dir);
  const auto failed = [](std::string message) {
    return std::unexpected(LockFailure{LockFailure::Kind::Failed, std::move(message)});
  };
  switch (dir.error().kind) {
    case base::PathRefusal::Kind::SymbolicLink:
      return failed("the sign-in directory is a symbolic link");
    case base::PathRefusal::Kind::OtherOwner:
      return failed("the sign-in directory is owned by another user");
    default:
      return failed(errno_text(dir.error().error));
  }
}

// Opens the sign-in directory for the lock, creating it and keeping it to its owner.
std::expected<Fd, LockFailure> open_signin_directory(const fs::path& directory) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return std::unexpected(LockFailure{LockFailure::Kind::Failed, ec.message()});
  auto dir = open_checked_directory(directory);
  if (dir) (void)::fchmod(dir->get(), 0700);  // best effort
  return dir;
}

// Opens the stamp file in the checked directory. Never blocks (anyone who can write the
// directory can put a FIFO there) and takes nothing but a regular file.
Fd open_stamp_file(int dir_fd, int flags) {
  auto fd = base::open_regular_file_in(dir_fd, kStampFileName, flags);
  return fd ? std::move(*fd) : Fd();
}

std::optional<std::int64_t> parse_stamp(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::string digits = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::uint32_t home_hash(std::string_view bytes) {
  std::uint32_t hash = 0x84222325u;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x1b3u;
  }
  return hash;
}

fs::path signin_dir() {
  if (const char* own = std::getenv("QUARN_SIGNIN_DIR"); own && *own) return fs::path(own);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path parent = runtime && *runtime ? fs::path(runtime) : base::temp_directory();
  const std::string home = base::env_text("HOME").value_or(std::string());
  char name[32];
  std::snprintf(name, sizeof name, "quarn-signin-%08x", static_cast<unsigned>(home_hash(home)));
  return parent / name;
}

DeviceLock::DeviceLock(fs::path path, Fd dir, Fd file)
    : path_(std::move(path)), dir_(std::move(dir)), file_(std::move(file)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept = default;

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    dir_ = std::move(other.dir_);
    file_ = std::move(other.file_);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
  if (!file_) return;
  // Remove the file only while the name still points at the file we created: a taker that judged
  // our lock stale has put its own file there, which must stay.
  {
    const TakeoverGuard guard(dir_.get(), std::chrono::steady_clock::now() + kReleaseGuardWait);
    struct stat ours {};
    struct stat named {};
    if (::fstat(file_.get(), &ours) == 0 && ::fstatat(dir_.get(), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ours.st_dev == named.st_dev && ours.st_ino == named.st_ino &&
        // Nobody takes over a lock that is not stale, so that one goes without the guard; a
        // stale one is left for its taker.
        (guard.usable() || age_of(named) <= kStaleAfter)) {
      (void)::unlinkat(dir_.get(), kLockFileName, 0);
    }
  }
  file_.reset();
  dir_.reset();
}

std::expected<DeviceLock, LockFailure> acquire_device_lock(const fs::path& directory,
                                                           std::chrono::milliseconds wait) {
  auto dir = open_signin_directory(directory);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const fs::path lock_path = directory / kLockFileName;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    Fd file(::openat(dir->get(), kLockFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file) {
      (void)base::write_all(file.get(), std::to_string(::getpid()) + "\n");
      return DeviceLock(lock_path, std::move(*dir), std::move(file));
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST) return std::unexpected(LockFailure{LockFailure::Kind::Failed, errno_text(err)});

    // A lock left by a shell that crashed is taken over once it is older than 20 s.
    if (const auto age = age_of(dir->get(), kLockFileName); age && *age > kStaleAfter) {
      bool removed = false;
      {
        // Judged again under the guard: another taker may have replaced it with a fresh lock.
        const TakeoverGuard guard(dir->get(), start + wait);
        if (guard.usable()) {
          const auto again = age_of(dir->get(), kLockFileName);
          removed = !again || *again <= kStaleAfter || ::unlinkat(dir->get(), kLockFileName, 0) == 0 || errno == ENOENT;
        }
      }
      // Retry at once after a removal; a stale file that cannot be removed (or that keeps coming
      // back, or whose guard stays taken) is waited for like a live holder, so the wait still
      // bounds the loop.
      if (removed && std::chrono::steady_clock::now() - start < wait) continue;
    }
    if (std::chrono::steady_clock::now() - start >= wait) {
      return std::unexpected(LockFailure{LockFailure::Kind::TimedOut, {}});
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

void release_device_lock(DeviceLock& lock) { lock.release(); }

namespace {

std::int64_t read_stamp_in(int dir_fd) {
  const Fd fd = open_stamp_file(dir_fd, O_RDONLY);
  if (fd.get() < 0) return 0;
  char buffer[kStampReadLimit + 1];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t n = ::read(fd.get(), buffer + size, sizeof buffer - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > kStampReadLimit) return 0;
  const std::string_view content(buffer, size);
  if (!base::is_valid_utf8(content)) return 0;
  return parse_stamp(base::trim_unicode(content)).value_or(0);
}

}  // namespace

std::int64_t read_signed_out_at(const fs::path& directory) {
  const auto dir = open_checked_directory(directory);
  return dir ? read_stamp_in(dir->get()) : 0;
}

std::int64_t next_signed_out_stamp(std::int64_t now, std::int64_t current) {
  const std::int64_t after = current == std::numeric_limits<std::int64_t>::max() ? current : current + 1;
  return now > after ? now : after;
}

std::optional<std::int64_t> write_signed_out_stamp(const fs::path& directory, std::int64_t now) {
  std::error_code ec;
  fs::create_directories(directory, ec);  // a failure shows up when the directory is opened
  const auto dir = open_checked_directory(directory);
  if (!dir) return std::nullopt;
  const std::int64_t value = next_signed_out_stamp(now, read_stamp_in(dir->get()));
  // Truncated only once it is known to be a regular file.
  const Fd fd = open_stamp_file(dir->get(), O_WRONLY | O_CREAT);
  if (fd.get() < 0 || ::ftruncate(fd.get(), 0) != 0) return std::nullopt;
  if (!base::write_all(fd.get(), std::to_string(value) + "\n")) return std::nullopt;
  return value;
}

void signin_log(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 16);
  line.append("[quarn-signin] ").append(text).push_back('\n');
  // One write: lines from concurrent tasks do not interleave.
  (void)base::write_all(STDERR_FILENO, line);
}

}  // namespace shared_signin
