#include "downloads/korvel_download.h"

#include <mutex>
#include <utility>

#include "downloads/private_folder.h"
#include "downloads/transfer.h"

namespace quarn {

webshell::CommandAnswer quarn_korvel_begin(KorvelSlot& slot, const std::string& filename,
                                           std::optional<std::uint64_t> total) {
  auto path = begin_download(slot, kKorvelFolderName, filename, total);
  if (!path) return webshell::fail(path.error());
  return *path;
}

webshell::CommandAnswer quarn_korvel_chunk(KorvelSlot& slot, const std::string& data) {
  auto progress = append_chunk(slot, data);
  if (!progress) return webshell::fail(progress.error());
  return progress->received;
}

webshell::CommandAnswer quarn_korvel_cancel(KorvelSlot& slot) {
  std::lock_guard lock(slot.lock);
  if (auto path = std::exchange(slot.session.path, std::nullopt)) remove_download(*path);
  slot.session.total = 0;
  slot.session.received = 0;
  return nullptr;
}

}  // namespace quarn
