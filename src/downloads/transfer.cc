#include "downloads/transfer.h"

#include <mutex>

#include "base/utf8.h"
#include "downloads/base64.h"
#include "downloads/installer_name.h"
#include "downloads/private_folder.h"

namespace quarn {

std::expected<std::string, std::string> begin_download(DownloadSlot& slot, std::string_view folder_name,
                                                       std::string_view filename, std::optional<std::uint64_t> total) {
  auto name = sanitize_installer_name(filename);
  if (!name) return std::unexpected(name.error());

  const std::filesystem::path folder = download_folder(folder_name);
  auto folder_fd = make_private_folder(folder);
  if (!folder_fd) return std::unexpected(folder_fd.error());
  const std::filesystem::path file = folder / *name;
  if (auto created = create_download_file(folder_fd->get(), file); !created) return std::unexpected(created.error());

  {
    std::lock_guard lock(slot.lock);
    slot.session.path = file;
    slot.session.total = total.value_or(0);
    slot.session.received = 0;
  }
  return base::utf8_lossy(file.native());
}

std::expected<ChunkProgress, std::string> append_chunk(DownloadSlot& slot, std::string_view data) {
  std::lock_guard decoding(slot.decode_lock);
  std::vector<std::uint8_t>& bytes = slot.decoded;
  // A buffer once grown for an unusually large chunk is not kept for the rest of the run.
  constexpr std::size_t kKeptBuffer = 8 << 20;
  struct Trim {
    std::vector<std::uint8_t>& buffer;
    ~Trim() {
      if (buffer.capacity() > kKeptBuffer) std::vector<std::uint8_t>().swap(buffer);
    }
  } trim{bytes};
  if (auto decoded = decode_base64_into(data, bytes); !decoded) return std::unexpected(decoded.error());

  std::lock_guard lock(slot.lock);
  if (!slot.session.path) return std::unexpected(std::string("no download in progress"));
  // Under the lock, so an install that takes the path sees either all of this chunk or none.
  if (auto appended = append_to_download(*slot.session.path, bytes); !appended)
    return std::unexpected(appended.error());
  slot.session.received += bytes.size();
  return ChunkProgress{slot.session.received, slot.session.total};
}

}  // namespace quarn
