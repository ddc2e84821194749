#pragma once
// File descriptors, and opening what lies in a folder that others may write to (the shared
// temporary directory, a runtime directory): another local user could have put a symbolic link
// or a folder of their own under the name first, so nothing here follows a link in its place.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// A file descriptor, closed when the owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; the owner holds none after.
  int release();
  // Closes the one held (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now and reports a failure of the close itself (a late write error) in the system's
  // words.
  std::expected<void, std::string> close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, again after an interruption or a short write; the system's words when
// a write fails.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Why a path was not opened.
struct PathRefusal {
  enum class Kind { SymbolicLink, NotADirectory, NotARegularFile, OtherOwner, System };
  Kind kind = Kind::System;
  int error = 0;  // the errno value (ENOTDIR for NotADirectory)
};

// Opens an existing directory itself, never a symbolic link in its place (a trailing slash,
// which has the system follow one, is dropped), and only when this user owns it.
std::expected<Fd, PathRefusal> open_private_directory(const std::filesystem::path& directory);

// Opens `name` inside the directory `dir_fd` with `flags` (and `mode` for a file it creates),
// never through a symbolic link in its place, and without blocking on a FIFO put there:
// O_NONBLOCK stays set on the descriptor.
std::expected<Fd, PathRefusal> open_in_directory(int dir_fd, const char* name, int flags, mode_t mode = 0666);

// The same for a regular file only; anything else in its place is refused once it is open,
// from its descriptor.
std::expected<Fd, PathRefusal> open_regular_file_in(int dir_fd, const char* name, int flags, mode_t mode = 0666);

}  // namespace base
