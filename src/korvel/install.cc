#include "korvel/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/errno_text.h"
#include "base/fd.h"
#include "base/utf8.h"
#include "downloads/installer_name.h"
#include "downloads/private_folder.h"
#include "webshell/process.h"
#include "webshell/runtime.h"

namespace quarn {
namespace {

// Copies the download under `destination`, which takes the download's permission bits, and gives
// a descriptor of the copy, through which its mode is changed later.
std::expected<base::Fd, std::string> copy_download(const std::filesystem::path& download,
                                                   const std::filesystem::path& destination) {
  auto source = open_download(download);
  if (!source) return std::unexpected(source.error());
  struct stat st {};
  if (::fstat(source->get(), &st) != 0) return std::unexpected(base::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("the source path is not a regular file"));
  if (::fcntl(source->get(), F_SETFL, 0) != 0) return std::unexpected(base::errno_text(errno));

  const mode_t bits = st.st_mode & 07777;
  // A link in the way would have the copy overwrite (or create) its target and make that executable.
  const int out_fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, bits);
  if (out_fd < 0) {
    if (errno == ELOOP) return std::unexpected("refusing " + destination.string() + ": it is a symbolic link");
    return std::unexpected(base::errno_text(errno));
  }
  base::Fd out(out_fd);
  // The umask narrowed a new file's bits, and an existing file kept its own.
  if (::fchmod(out_fd, bits) != 0) return std::unexpected(base::errno_text(errno));

  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(source->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::errno_text(errno));
    }
    if (n == 0) break;
    if (auto written = base::write_all(out_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written)
      return std::unexpected(written.error());
  }
  // The close reports a late write error as a failed copy; a second descriptor outlives it.
  const int kept = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) return std::unexpected(base::errno_text(errno));
  base::Fd copy(kept);
  if (auto closed = out.close(); !closed) return std::unexpected(closed.error());
  return copy;
}

webshell::CommandAnswer install_appimage(const std::filesystem::path& download) {
  const auto folder = applications_folder();
  if (!folder) return webshell::fail("no home");
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return webshell::fail(ec.message());
  const std::filesystem::path name = download.filename();
  if (name.empty()) return webshell::fail("bad name");
  const std::filesystem::path destination = *folder / name;
  auto copy = copy_download(download, destination);
  if (!copy) return webshell::fail(copy.error());
  remove_download(download);
  struct stat st {};
  if (::fstat(copy->get(), &st) != 0 || ::fchmod(copy->get(), 0755) != 0)
    return webshell::fail(base::errno_text(errno));
  nlohmann::json result = nlohmann::json::object();
  result["exit"] = 0;
  result["path"] = base::utf8_lossy(destination.native());
  return result;
}

webshell::CommandAnswer install_debian_package(const std::filesystem::path& download) {
  webshell::ProcessSpec spec;
  spec.argv = {"pkexec", "apt-get", "install", "-y", download.string()};
  auto status = webshell::run_and_wait(spec);
  if (!status) return std::unexpected(status.error());
  remove_download(download);
  nlohmann::json result = nlohmann::json::object();
  result["exit"] = status->code ? *status->code : -1;
  return result;
}

}  // namespace

std::optional<std::filesystem::path> applications_folder() {
  const auto home = base::env_text("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / "Applications";
}

webshell::CommandAnswer install_package_task(const std::filesystem::path& download,
                                             const std::optional<std::string>& kind) {
  const std::string text = base::utf8_lossy(download.native());
  // The page's kind wins over the file name: a catalogue may serve an AppImage under any name.
  if (ends_with_ascii_ci(text, ".appimage") || (kind && ascii_lower(*kind) == "appimage"))
    return install_appimage(download);
  if (ends_with_ascii_ci(text, ".deb")) return install_debian_package(download);
  return webshell::fail("unknown package kind");
}

void quarn_korvel_install(webshell::Responder responder, KorvelSlot& slot, std::optional<std::string> kind) {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  {
    std::lock_guard lock(slot.lock);
    auto taken = std::exchange(slot.session.path, std::nullopt);
    if (!taken) {
      responder.reject("no download in progress");
      return;
    }
    path = std::move(*taken);
    total = slot.session.total;
    received = slot.session.received;
  }

  const auto status = download_status(path);
  const bool whole = status && S_ISREG(status->st_mode) && status->st_size != 0 &&
                     static_cast<std::uint64_t>(status->st_size) == received && (total == 0 || total == received);
  if (!whole) {
    remove_download(path);
    responder.reject("incomplete download");
    return;
  }

  webshell::Runtime::spawn_blocking<webshell::CommandAnswer>(
      [path, kind = std::move(kind)] { return install_package_task(path, kind); },
      [responder](std::expected<webshell::CommandAnswer, webshell::JobFailure> done) {
        if (!done) {
          responder.reject(done.error().message);
          return;
        }
        responder.answer(std::move(*done));
      });
}

}  // namespace quarn
