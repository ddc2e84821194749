#pragma once
// The two download slots: one for program installers, one for updates of the shell itself.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webshell/app.h"
#include "webshell/ipc.h"

namespace quarn {

struct DownloadSession {
  std::optional<std::filesystem::path> path;  // absent while no download is in progress
  std::uint64_t total = 0;                    // bytes announced by begin; 0 when none
  std::uint64_t received = 0;                 // decoded bytes appended since begin
};

// One session behind a lock of its own. A std::mutex cannot report a holder that failed while
// holding it, so the slots never answer "state poisoned".
struct DownloadSlot {
  std::mutex lock;
  DownloadSession session;
  // The decoded bytes of the latest chunk, reused for the next one, behind a lock of its own so
  // that whoever takes `lock` never waits for a chunk's decoding.
  std::mutex decode_lock;
  std::vector<std::uint8_t> decoded;
};

// Distinct types, so the application keeps one of each as managed state.
struct UpdateSlot : DownloadSlot {};
struct KorvelSlot : DownloadSlot {};

// The `slot` parameter of a command: the call's application's slot of that type, which lives as
// long as the application that the call holds. Set-up registers both before any window exists,
// so the error is for a broken build only.
template <class Slot>
webshell::Result<std::reference_wrapper<Slot>> managed_slot(const webshell::CommandCall& call) {
  const std::shared_ptr<Slot> slot = call.app ? call.app->state<Slot>() : nullptr;
  if (!slot)
    return webshell::fail("state of the field `slot` of command `" + call.command + "` was never registered");
  return std::ref(*slot);
}

}  // namespace quarn
