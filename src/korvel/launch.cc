#include "korvel/launch.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "base/glib_ptr.h"
#include "base/utf8.h"
#include "webshell/process.h"

namespace quarn {
namespace {

constexpr std::string_view kBrand = "quarn";
constexpr std::string_view kBrandPersian = "\u06a9\u0648\u0627\u0631\u0646";  // کوارن

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The lower-cased text, all of it: GLib's case mapping stops at a NUL, so each piece between
// NULs is mapped on its own.
std::string lowered_whole(std::string_view valid) {
  std::string out;
  while (true) {
    const auto nul = valid.find('\0');
    const std::string_view piece = valid.substr(0, nul);
    const base::GCharPtr lowered(g_utf8_strdown(piece.data(), static_cast<gssize>(piece.size())));
    if (lowered) out += lowered.get();
    if (nul == std::string_view::npos) return out;
    out += '\0';
    valid.remove_prefix(nul + 1);
  }
}

// The file that the system would start: "." and ".." taken out and symbolic links followed as
// far as the path exists, so that the brand test also judges the program itself and not only a
// way to it (a branded folder followed by enough ".." leads anywhere). Nothing when the text
// cannot name a file at all (a NUL in it) or cannot be resolved.
std::optional<std::filesystem::path> resolved_program(const std::string& program) {
  if (program.empty() || program.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  // Absolute first: a bare name means the file in the working folder, never one on PATH.
  const std::filesystem::path absolute = std::filesystem::absolute(program, ec);
  if (ec) return std::nullopt;
  std::filesystem::path path = std::filesystem::weakly_canonical(absolute, ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace

bool is_quarn_program_path(std::string_view path) {
  const std::string text = lowered_whole(base::utf8_lossy(path));
  return text.find(kBrand) != std::string::npos || text.find(kBrandPersian) != std::string::npos;
}

webshell::CommandAnswer quarn_korvel_launch(const std::string& path) {
  const std::string program(strip_quotes(path));
  const auto target = resolved_program(program);
  // The given path as the page wrote it, and the program that it leads to.
  if (!is_quarn_program_path(program) || (target && !is_quarn_program_path(target->native())))
    return webshell::fail("not a Quarn program");
  struct stat st {};
  if (!target || ::stat(target->c_str(), &st) != 0) return webshell::fail("not installed");
  webshell::ProcessSpec spec;
  // The resolved path is the one that passed the tests; being absolute, it is never looked up on PATH.
  spec.argv = {target->native()};
  auto started = webshell::spawn_detached(spec);
  if (!started) return std::unexpected(started.error());
  return nullptr;
}

}  // namespace quarn
