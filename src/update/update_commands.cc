#include "update/update_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/utf8.h"
#include "downloads/installer_name.h"
#include "downloads/private_folder.h"
#include "downloads/transfer.h"
#include "webshell/process.h"
#include "webshell/runtime.h"

namespace quarn {
namespace {

// Long enough for the install command's answer to reach the page before the shell goes, short
// enough that the installer, which replaces the running program, does not wait on it for long.
constexpr auto kQuitDelay = std::chrono::milliseconds(900);

// How the installer is started, chosen by its file name.
std::vector<std::string> installer_command(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (ends_with_ascii_ci(name, ".exe") || ends_with_ascii_ci(name, ".msi")) return {path.string(), "/S", "/UPDATE", "/R"};
  if (ends_with_ascii_ci(name, ".appimage")) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) (void)::chmod(path.c_str(), 0755);
    return {path.string()};
  }
  return {"xdg-open", path.string()};
}

}  // namespace

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<std::int32_t>(std::min(percent, 100.0));
}

nlohmann::ordered_json update_progress(std::uint64_t received, std::uint64_t total) {
  nlohmann::ordered_json progress = nlohmann::ordered_json::object();
  progress["received"] = received;
  progress["total"] = total;
  progress["percent"] = update_percent(received, total);
  return progress;
}

void emit_update_progress(const webshell::App& app, const nlohmann::ordered_json& progress) {
  app.emit_ordered(kUpdateProgressEvent, progress);
}

webshell::CommandAnswer quarn_update_begin(UpdateSlot& slot, const std::string& filename,
                                           std::optional<std::uint64_t> total) {
  auto path = begin_download(slot, kUpdateFolderName, filename, total);
  if (!path) return webshell::fail(path.error());
  return *path;
}

webshell::CommandAnswer update_chunk(UpdateSlot& slot, const std::string& data, const ProgressSink& emit) {
  // append_chunk has released the lock when it returns: listeners never run under it.
  auto progress = append_chunk(slot, data);
  if (!progress) return webshell::fail(progress.error());
  if (emit) emit(update_progress(progress->received, progress->total));
  return progress->received;
}

webshell::CommandAnswer quarn_update_chunk(const webshell::App& app, UpdateSlot& slot, const std::string& data) {
  return update_chunk(slot, data, [&app](const nlohmann::ordered_json& progress) { emit_update_progress(app, progress); });
}

webshell::CommandAnswer update_install(UpdateSlot& slot, const std::function<void()>& after_start) {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  {
    std::lock_guard lock(slot.lock);
    if (!slot.session.path) return webshell::fail("no download in progress");
    path = *slot.session.path;
    total = slot.session.total;
    received = slot.session.received;
  }

  const auto status = download_status(path);
  if (!status || !S_ISREG(status->st_mode) || status->st_size == 0 ||
      static_cast<std::uint64_t>(status->st_size) != received)
    return webshell::fail("incomplete download");
  if (total != 0 && total != received) return webshell::fail("size mismatch");

  webshell::ProcessSpec spec;
  spec.argv = installer_command(path);
  spec.out = webshell::Stdio::Null;
  spec.err = webshell::Stdio::Null;
  if (auto started = webshell::spawn_detached(spec); !started)
    return webshell::fail("Failed to start installer: " + started.error().message);
  if (after_start) after_start();
  return base::utf8_lossy(path.native());
}

webshell::CommandAnswer quarn_update_install(const std::shared_ptr<webshell::App>& app, UpdateSlot& slot) {
  return update_install(slot, [app] { quit_after_update(app); });
}

void quit_after_update(const std::shared_ptr<webshell::App>& app) {
  // The timer holds no application: one that is gone by then has ended the process itself.
  webshell::after_on_main(kQuitDelay, [app = std::weak_ptr(app)] {
    if (const auto live = app.lock(); live && live->exit(0)) return;
    // Nothing else would end the process, and the installer expects us gone.
    std::fflush(nullptr);
    ::_exit(0);
  });
}

}  // namespace quarn
