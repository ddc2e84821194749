#include "downloads/private_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "base/env.h"

namespace quarn {
namespace {

constexpr mode_t kFolderMode = 0700;

std::string refusal(const std::filesystem::path& path, std::string_view why) {
  return "refusing " + path.string() + ": " + std::string(why);
}

// Opens the folder itself, not a link in its place, and checks that it is ours.
std::expected<UniqueFd, std::string> open_checked(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return std::unexpected(refusal(folder, "it is a symbolic link"));
    if (error == ENOTDIR) {
      // Either the folder itself or a component above it; tell the two apart for the message.
      struct stat st {};
      if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(refusal(folder, "it is a symbolic link"));
      return std::unexpected(refusal(folder, "it is not a directory"));
    }
    return std::unexpected(system_text(error));
  }
  UniqueFd handle(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(refusal(folder, "it is not a directory"));
  if (st.st_uid != ::geteuid()) return std::unexpected(refusal(folder, "it belongs to another user"));
  return handle;
}

// The folder's descriptor and the file's name in it.
struct Located {
  UniqueFd folder;
  std::string name;
};

std::expected<Located, std::string> locate(const std::filesystem::path& file) {
  const std::filesystem::path name = file.filename();
  if (name.empty()) return std::unexpected(system_text(EISDIR));
  const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  auto folder = open_checked(parent);
  if (!folder) return std::unexpected(folder.error());
  return Located{std::move(*folder), name.string()};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<void, std::string> UniqueFd::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(system_text(errno));
  return {};
}

std::string system_text(int error) { return std::strerror(error); }

std::filesystem::path download_folder(std::string_view name) {
  const std::filesystem::path temp = base::temp_directory();
  std::filesystem::path folder = temp / std::string(name);
  // Whatever another user put under the name stays theirs; refusing it would stop every
  // download for good, so ours moves aside to a name of our own (which gets the same checks).
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && st.st_uid != ::geteuid())
    folder = temp / (std::string(name) + "-" + std::to_string(::geteuid()));
  return folder;
}

std::expected<UniqueFd, std::string> make_private_folder(const std::filesystem::path& folder) {
  if (folder.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));
  auto handle = open_checked(folder);
  if (!handle) return handle;
  struct stat st {};
  if (::fstat(handle->get(), &st) != 0) return std::unexpected(system_text(errno));
  if ((st.st_mode & 07777) != kFolderMode && ::fchmod(handle->get(), kFolderMode) != 0)
    return std::unexpected(system_text(errno));
  return handle;
}

std::expected<UniqueFd, std::string> open_private_folder(const std::filesystem::path& folder) {
  return open_checked(folder);
}

std::expected<void, std::string> create_download_file(int folder_fd, const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the main thread in open.
  const int fd = ::openat(folder_fd, file.filename().c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(refusal(file, "it is a symbolic link"));
    return std::unexpected(system_text(errno));
  }
  UniqueFd handle(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusal(file, "it is not a regular file"));
  return handle.close();
}

std::expected<void, std::string> append_to_download(const std::filesystem::path& file,
                                                    std::span<const std::uint8_t> bytes) {
  auto where = locate(file);
  if (!where) return std::unexpected(where.error());
  // Never created here: a file deleted behind our back stays deleted.
  const int fd = ::openat(where->folder.get(), where->name.c_str(),
                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(refusal(file, "it is a symbolic link"));
    return std::unexpected(system_text(errno));
  }
  UniqueFd handle(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusal(file, "it is not a regular file"));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return handle.close();
}

std::expected<struct stat, std::string> download_status(const std::filesystem::path& file) {
  auto where = locate(file);
  if (!where) return std::unexpected(where.error());
  struct stat st {};
  if (::fstatat(where->folder.get(), where->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(system_text(errno));
  return st;
}

std::expected<UniqueFd, std::string> open_download(const std::filesystem::path& file) {
  auto where = locate(file);
  if (!where) return std::unexpected(where.error());
  const int fd = ::openat(where->folder.get(), where->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(refusal(file, "it is a symbolic link"));
    return std::unexpected(system_text(errno));
  }
  return UniqueFd(fd);
}

void remove_download(const std::filesystem::path& file) {
  auto where = locate(file);
  if (where) (void)::unlinkat(where->folder.get(), where->name.c_str(), 0);
}

}  // namespace quarn
