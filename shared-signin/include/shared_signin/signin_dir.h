#pragma once
// The sign-in directory that the shells of one user share: the device lock that serialises
// changes of the shared record, the signed-out stamp, and the shared sign-in's log lines.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"

namespace shared_signin {

inline constexpr char kLockFileName[] = "device.lock";
inline constexpr char kStampFileName[] = "signed-out-at";

// 32-bit hash of HOME that names the directory (the low half of 64-bit FNV-1a).
std::uint32_t home_hash(std::string_view bytes);

// QUARN_SIGNIN_DIR when set and non-empty; otherwise "quarn-signin-<hash of HOME>" under
// XDG_RUNTIME_DIR (when non-empty), else TMPDIR (when set, even empty), else /tmp. Not created.
std::filesystem::path signin_dir();

struct LockFailure {
  enum class Kind { TimedOut, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // the system's message for Failed; empty for TimedOut
};

// The guard of a taken device lock. Releasing (explicitly or on destruction) removes the lock
// file only while it is still the file this guard created, so a holder that overstayed and lost
// the lock to another taker cannot remove the new holder's lock.
class DeviceLock {
 public:
  DeviceLock() = default;
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  bool held() const { return static_cast<bool>(file_); }
  const std::filesystem::path& path() const { return path_; }
  void release();

 private:
  friend std::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path&,
                                                                    std::chrono::milliseconds);
  DeviceLock(std::filesystem::path path, base::Fd dir, base::Fd file);

  std::filesystem::path path_;
  base::Fd dir_;   // the sign-in directory as opened when the lock was taken
  base::Fd file_;  // kept open while held: its inode identifies our lock file
};

// Takes the lock file "device.lock" in `directory`, waiting up to `wait` for a live holder; a lock
// file older than 20 s is taken over. Gives the lock or a failure within `wait`, whatever other
// processes do; releasing never blocks for long either. The directory is created and set to 0700; a directory that
// is a symbolic link or owned by another user is refused (`Failed`).
std::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path& directory,
                                                           std::chrono::milliseconds wait);
void release_device_lock(DeviceLock& lock);

// The signed-out stamp (milliseconds since the epoch), 0 when missing or not a number. Never
// blocks: only a regular file of a few bytes counts, in a directory that passes the lock's
// checks (not a symbolic link, owned by this user).
std::int64_t read_signed_out_at(const std::filesystem::path& directory);

// The stamp a sign-out at wall-clock `now` writes over `current`: max(now, current + 1).
std::int64_t next_signed_out_stamp(std::int64_t now, std::int64_t current);

// Raises the stamp to `next_signed_out_stamp(now, read_signed_out_at(directory))`. Gives the value
// written, or none when the file could not be written (which callers ignore), also when the
// directory or the file fails the reader's checks.
std::optional<std::int64_t> write_signed_out_stamp(const std::filesystem::path& directory, std::int64_t now);

// One line "[quarn-signin] <text>\n" on standard error, in a single write.
void signin_log(std::string_view text);

}  // namespace shared_signin
