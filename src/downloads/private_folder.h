#pragma once
// The download folders live under fixed names in the shared temporary directory, where another
// local user could plant a symbolic link or a folder of their own under the same name ahead of
// us. So each folder is ours alone (mode 0700, checked to be a real directory that we own) and
// every file in it is reached through the folder's descriptor without following a link.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/fd.h"

namespace quarn {

// The download folder of that name inside the temporary directory; when another user already
// owns an entry of that name, the folder "<name>-<our user id>" beside it instead.
std::filesystem::path download_folder(std::string_view name);

// Creates the folder when it is missing (its missing parents as usual, the folder itself with
// mode 0700), narrows an existing folder of ours to 0700, and opens it.
std::expected<base::Fd, std::string> make_private_folder(const std::filesystem::path& folder);

// Opens an existing folder. Both refuse a symbolic link, anything but a directory, and a folder
// that another user owns.
std::expected<base::Fd, std::string> open_private_folder(const std::filesystem::path& folder);

// Creates `file` empty (or truncates it) inside its folder's descriptor, mode 0666 before the
// umask; a symbolic link or anything but a regular file in its place is refused.
std::expected<void, std::string> create_download_file(int folder_fd, const std::filesystem::path& file);

// Appends all of `bytes` to an existing download file and closes it.
std::expected<void, std::string> append_to_download(const std::filesystem::path& file,
                                                    std::span<const std::uint8_t> bytes);

// The status of a download file (the file itself, never a link's target).
std::expected<struct stat, std::string> download_status(const std::filesystem::path& file);

// Opens a download file for reading.
std::expected<base::Fd, std::string> open_download(const std::filesystem::path& file);

// Deletes a download file; a failure is of no interest to anyone.
void remove_download(const std::filesystem::path& file);

}  // namespace quarn
