#include "downloads/private_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/env.h"
#include "base/errno_text.h"

namespace quarn {
namespace {

constexpr mode_t kFolderMode = 0700;

std::string refusal(const std::filesystem::path& path, std::string_view why) {
  return "refusing " + path.string() + ": " + std::string(why);
}

std::string refusal(const std::filesystem::path& path, const base::PathRefusal& refused) {
  switch (refused.kind) {
    case base::PathRefusal::Kind::SymbolicLink:
      return refusal(path, "it is a symbolic link");
    case base::PathRefusal::Kind::NotADirectory:
      return refusal(path, "it is not a directory");
    case base::PathRefusal::Kind::NotARegularFile:
      return refusal(path, "it is not a regular file");
    case base::PathRefusal::Kind::OtherOwner:
      return refusal(path, "it belongs to another user");
    case base::PathRefusal::Kind::System:
      break;
  }
  return base::errno_text(refused.error);
}

std::expected<base::Fd, std::string> open_checked(const std::filesystem::path& folder) {
  auto handle = base::open_private_directory(folder);
  if (!handle) return std::unexpected(refusal(folder, handle.error()));
  return std::move(*handle);
}

// The folder's descriptor and the file's name in it.
struct Located {
  base::Fd folder;
  std::string name;
};

std::expected<Located, std::string> locate(const std::filesystem::path& file) {
  const std::filesystem::path name = file.filename();
  if (name.empty()) return std::unexpected(base::errno_text(EISDIR));
  const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  auto folder = open_checked(parent);
  if (!folder) return std::unexpected(folder.error());
  return Located{std::move(*folder), name.string()};
}

}  // namespace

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

std::expected<base::Fd, std::string> make_private_folder(const std::filesystem::path& folder) {
  if (folder.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return std::unexpected(base::errno_text(errno));
  auto handle = open_checked(folder);
  if (!handle) return handle;
  struct stat st {};
  if (::fstat(handle->get(), &st) != 0) return std::unexpected(base::errno_text(errno));
  if ((st.st_mode & 07777) != kFolderMode && ::fchmod(handle->get(), kFolderMode) != 0)
    return std::unexpected(base::errno_text(errno));
  return handle;
}

std::expected<base::Fd, std::string> open_private_folder(const std::filesystem::path& folder) {
  return open_checked(folder);
}

std::expected<void, std::string> create_download_file(int folder_fd, const std::filesystem::path& file) {
  // Never blocks: a FIFO in the file's place must not hang the main thread in open.
  auto handle = base::open_regular_file_in(folder_fd, file.filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (!handle) return std::unexpected(refusal(file, handle.error()));
  return handle->close();
}

std::expected<void, std::string> append_to_download(const std::filesystem::path& file,
                                                    std::span<const std::uint8_t> bytes) {
  auto where = locate(file);
  if (!where) return std::unexpected(where.error());
  // Never created here: a file deleted behind our back stays deleted.
  auto handle = base::open_regular_file_in(where->folder.get(), where->name.c_str(), O_WRONLY | O_APPEND);
  if (!handle) return std::unexpected(refusal(file, handle.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = base::write_all(handle->get(), text); !written) return written;
  return handle->close();
}

std::expected<struct stat, std::string> download_status(const std::filesystem::path& file) {
  auto where = locate(file);
  if (!where) return std::unexpected(where.error());
  struct stat st {};
  if (::fstatat(where->folder.get(), where->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(base::errno_text(errno));
  return st;
}

std::expected<base::Fd, std::string> open_download(const std::filesystem::path& file) {
  auto where = locate(file);
  if (!where) return std::unexpected(where.error());
  auto handle = base::open_in_directory(where->folder.get(), where->name.c_str(), O_RDONLY);
  if (!handle) return std::unexpected(refusal(file, handle.error()));
  return std::move(*handle);
}

void remove_download(const std::filesystem::path& file) {
  auto where = locate(file);
  if (where) (void)::unlinkat(where->folder.get(), where->name.c_str(), 0);
}

}  // namespace quarn
