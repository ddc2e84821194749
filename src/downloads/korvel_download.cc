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

webshell::CommandAnswer korvel_begin_call(webshell::CommandCall& call) {
  auto slot = managed_slot<KorvelSlot>(call);
  if (!slot) return std::unexpected(slot.error());
  auto filename = webshell::args::required_text(call, "filename");
  if (!filename) return std::unexpected(filename.error());
  auto total = webshell::args::optional_u64(call, "total");
  if (!total) return std::unexpected(total.error());
  return quarn_korvel_begin(**slot, *filename, *total);
}

webshell::CommandAnswer korvel_chunk_call(webshell::CommandCall& call) {
  auto slot = managed_slot<KorvelSlot>(call);
  if (!slot) return std::unexpected(slot.error());
  auto data = webshell::args::take_text(call, "data");
  if (!data) return std::unexpected(data.error());
  return quarn_korvel_chunk(**slot, *data);
}

webshell::CommandAnswer korvel_cancel_call(webshell::CommandCall& call) {
  auto slot = managed_slot<KorvelSlot>(call);
  if (!slot) return std::unexpected(slot.error());
  return quarn_korvel_cancel(**slot);
}

}  // namespace quarn
