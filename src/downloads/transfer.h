#pragma once
// Begin and chunk of a chunked download, shared by the korvel slot and the update slot.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/download_slot.h"

namespace quarn {

inline constexpr std::string_view kKorvelFolderName = "quarn-korvel";
inline constexpr std::string_view kUpdateFolderName = "quarn-update";

// Sanitizes the name, makes the folder, creates the file empty and points the slot at it with
// `total` (0 when none was announced) and nothing received. Gives the file's path as text.
std::expected<std::string, std::string> begin_download(DownloadSlot& slot, std::string_view folder_name,
                                                       std::string_view filename, std::optional<std::uint64_t> total);

// The slot's counts after a chunk, read while its lock was held.
struct ChunkProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};

// Decodes `data` (before the session's lock) and appends it to the slot's file under the lock.
std::expected<ChunkProgress, std::string> append_chunk(DownloadSlot& slot, std::string_view data);

}  // namespace quarn
