#include "downloads/korvel_download.h"

#include <mutex>
#include <utility>

#include "downloads/private_folder.h"
#include "downloads/transfer.h"
#include "webshell/args.h"

namespace quarn {

webshell::CommandAnswer quarn_korvel_begin(KorvelSlot& slot, const std::string& filename,
                                           std::optional<std::uint64_t> total) {
  auto path = begin_download(slot, kKorvelFolderName, filename, total);
  if (!path) return std::unexpected(path.error());
  return *path;
}

webshell::CommandAnswer quarn_korvel_chunk(KorvelSlot& slot, const std::string& data) {
  auto progress = append_chunk(slot, data);
  if (!progress) return std::unexpected(progress.error());
  return progress->received;
}

webshell::CommandAnswer quarn_korvel_cancel(KorvelSlot& slot) {
  std::lock_guard lock(slot.lock);
  if (auto path = std::exchange(slot.session.path, std::nullopt)) remove_download(*path);
  slot.session.total = 0;
  slot.session.received = 0;
  return nullptr;
}

webshell::CommandAnswer korvel_begin_call(webshell::CommandCall& call) {
  auto slot = managed_slot<KorvelSlot>(call);
  if (!slot) return std::unexpected(slot.error().message);
  auto filename = webshell::args::required_text(call, "filename");
  if (!filename) return std::unexpected(filename.error().message);
  auto total = webshell::args::optional_u64(call, "total");
  if (!total) return std::unexpected(total.error().message);
  return quarn_korvel_begin(**slot, *filename, *total);
}

webshell::CommandAnswer korvel_chunk_call(webshell::CommandCall& call) {
  auto slot = managed_slot<KorvelSlot>(call);
  if (!slot) return std::unexpected(slot.error().message);
  auto data = webshell::args::take_text(call, "data");
  if (!data) return std::unexpected(data.error().message);
  return quarn_korvel_chunk(**slot, *data);
}

webshell::CommandAnswer korvel_cancel_call(webshell::CommandCall& call) {
  auto slot = managed_slot<KorvelSlot>(call);
  if (!slot) return std::unexpected(slot.error().message);
  return quarn_korvel_cancel(**slot);
}

}  // namespace quarn
