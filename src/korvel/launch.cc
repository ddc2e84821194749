#include "korvel/launch.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "shared_signin/text.h"
#include "webshell/args.h"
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

}  // namespace

bool is_quarn_program_path(std::string_view path) {
  const std::string valid = shared_signin::utf8_lossy(path);
  std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())),
                                                    &g_free);
  if (!lowered) return false;
  const std::string_view text(lowered.get());
  return text.find(kBrand) != std::string_view::npos || text.find(kBrandPersian) != std::string_view::npos;
}

webshell::CommandAnswer quarn_korvel_launch(const std::string& path) {
  const std::string program(strip_quotes(path));
  if (!is_quarn_program_path(program)) return std::unexpected(std::string("not a Quarn program"));
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return std::unexpected(std::string("not installed"));
  webshell::ProcessSpec spec;
  // A bare name means the file here, not a program found on PATH.
  spec.argv = {program.find('/') == std::string::npos ? "./" + program : program};
  auto started = webshell::spawn_detached(spec);
  if (!started) return std::unexpected(started.error().message);
  return nullptr;
}

webshell::CommandAnswer korvel_launch_call(webshell::CommandCall& call) {
  auto path = webshell::args::required_text(call, "path");
  if (!path) return std::unexpected(path.error().message);
  return quarn_korvel_launch(*path);
}

}  // namespace quarn
