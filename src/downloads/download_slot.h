#pragma once
// The two download slots: one for program installers, one for updates of the shell itself.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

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
};

// Distinct types, so the application keeps one of each as managed state.
struct UpdateSlot : DownloadSlot {};
struct KorvelSlot : DownloadSlot {};

}  // namespace quarn
