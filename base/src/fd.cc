/*
 * Gives each descriptor one owner, whose destructor closes it on early returns. Opening refuses a
 * link through the open flags; the checks of type and owner then use fstat on the descriptor, so
 * they describe what was opened even if the name is replaced meanwhile.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_text.h"

namespace base {
namespace {

std::unexpected<PathRefusal> refused(PathRefusal::Kind kind, int error = 0) {
  return std::unexpected(PathRefusal{kind, error});
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, std::string> Fd::close() {
  // Released first, so the destructor can't close the same number again.
  const int fd = release();
  // EINTR counts as closed: Linux has already freed the number, and a retry could close someone
  // else's.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    // After 4 of 10 bytes, the next round writes the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<Fd, PathRefusal> open_private_directory(const std::filesystem::path& directory) {
  // "/run/x/" has no filename, so its parent path "/run/x" is opened.
  const std::filesystem::path name = directory.has_filename() ? directory : directory.parent_path();
  Fd dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    const int error = errno;
    struct stat st {};
    // Only picks the reason: with O_DIRECTORY a link can fail as ENOTDIR too, so errno alone can't
    // tell.
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refused(PathRefusal::Kind::SymbolicLink, error);
    // ENOTDIR also when a folder above it is not one.
    if (error == ENOTDIR) return refused(PathRefusal::Kind::NotADirectory, ENOTDIR);
    return refused(PathRefusal::Kind::System, error);
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return refused(PathRefusal::Kind::System, errno);
  if (!S_ISDIR(st.st_mode)) return refused(PathRefusal::Kind::NotADirectory, ENOTDIR);
  if (st.st_uid != ::geteuid()) return refused(PathRefusal::Kind::OtherOwner);
  return dir;
}

std::expected<Fd, PathRefusal> open_in_directory(int dir_fd, const char* name, int flags, mode_t mode) {
  Fd fd(::openat(dir_fd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) {
    const int error = errno;
    return refused(error == ELOOP ? PathRefusal::Kind::SymbolicLink : PathRefusal::Kind::System, error);
  }
  return fd;
}

std::expected<Fd, PathRefusal> open_regular_file_in(int dir_fd, const char* name, int flags, mode_t mode) {
  auto fd = open_in_directory(dir_fd, name, flags, mode);
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return refused(PathRefusal::Kind::System, errno);
  // A FIFO opened for reading gets here, as O_NONBLOCK doesn't wait for a writer.
  if (!S_ISREG(st.st_mode)) return refused(PathRefusal::Kind::NotARegularFile);
  return fd;
}

}  // namespace base
