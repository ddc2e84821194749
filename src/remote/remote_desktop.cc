#include "remote/remote_desktop.h"

#include <sys/stat.h>

#include "base/utf8.h"
#include "quarn/build_config.h"
#include "webshell/process.h"

namespace quarn {
namespace {

constexpr std::size_t kMinPasswordChars = 8;
constexpr std::size_t kMaxPasswordBytes = 128;

webshell::CommandAnswer not_remote_desktop() { return webshell::fail("not the remote-desktop app"); }

// The first line (LF-separated, a CR before the LF dropped) that begins with "{" after blanks.
std::string_view info_line(std::string_view output) {
  while (!output.empty()) {
    const auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (base::trim_unicode_start(line).starts_with('{')) return line;
    if (lf == std::string_view::npos) break;
    output.remove_prefix(lf + 1);
  }
  return "{}";
}

}  // namespace

bool is_remote_desktop_panel_url(std::string_view panel_url) {
  return panel_url.find("/app/remote-desktop") != std::string_view::npos;
}

bool is_remote_desktop_build() { return is_remote_desktop_panel_url(build::kPanelUrl); }

std::vector<std::filesystem::path> remote_engine_candidates(const std::optional<std::filesystem::path>& program) {
  std::vector<std::filesystem::path> candidates;
  if (program && program->has_parent_path()) candidates.push_back(program->parent_path() / "engine" / kEngineFileName);
  candidates.emplace_back("/opt/quarn-remote-desktop/quarnremotedesktop");
  candidates.emplace_back("/usr/bin/quarnremotedesktop");
  return candidates;
}

std::optional<std::filesystem::path> find_remote_engine_in(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_remote_engine() {
  std::optional<std::filesystem::path> program;
  if (auto exe = webshell::current_executable()) program = std::filesystem::path(*exe);
  return find_remote_engine_in(remote_engine_candidates(program));
}

webshell::Result<std::string> run_engine_capture(const std::filesystem::path& engine, std::string_view option) {
  webshell::ProcessSpec spec;
  spec.argv = {engine.string(), std::string(option)};
  spec.in = webshell::Stdio::Null;
  spec.out = webshell::Stdio::Capture;
  spec.err = webshell::Stdio::Capture;
  spec.extra_env = {{"APPDIR", engine.parent_path().string()}};
  auto captured = webshell::run_and_capture(spec);
  if (!captured) return std::unexpected(captured.error());
  const std::string text = base::utf8_lossy(captured->out);
  return std::string(base::trim_unicode(text));
}

std::string engine_not_installed() { return "engine not installed"; }

bool password_acceptable(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) return false;
  if (password.find_first_of("\"'") != std::string_view::npos) return false;
  std::size_t chars = 0;
  for (const char c : password)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  return chars >= kMinPasswordChars;
}

nlohmann::json engine_info_from_output(std::string_view output) {
  const std::string_view line = info_line(output);
  nlohmann::json info = nlohmann::json::parse(line, nullptr, false);
  if (!info.is_object()) info = nlohmann::json::object();
  info["installed"] = true;
  const auto service = info.find("service");
  if (service == info.end() || !service->is_boolean() || !service->get<bool>()) info["id"] = nullptr;
  return info;
}

webshell::CommandAnswer quarn_rd_start() {
  if (!is_remote_desktop_build()) return not_remote_desktop();
  webshell::ProcessSpec spec;
  spec.argv = {"systemctl", "--user", "start", kEngineService};
  // Whether the unit exists or starts is the service manager's affair; only a failure to run it is ours.
  if (auto status = webshell::run_and_wait(spec); !status) return std::unexpected(status.error());
  return nullptr;
}

webshell::CommandAnswer quarn_rd_set_password(const std::string& password) {
  if (!is_remote_desktop_build()) return not_remote_desktop();
  if (!password_acceptable(password)) return webshell::fail("bad password");
  const auto engine = find_remote_engine();
  if (!engine) return webshell::fail(engine_not_installed());
  webshell::ProcessSpec spec;
  spec.argv = {"pkexec", engine->string(), "--password", password};
  // A refused or cancelled authentication is the user's answer, not an error.
  if (auto status = webshell::run_and_wait(spec); !status) return std::unexpected(status.error());
  return nullptr;
}

webshell::CommandAnswer quarn_rd_new_password() {
  if (!is_remote_desktop_build()) return not_remote_desktop();
  const auto engine = find_remote_engine();
  if (!engine) return webshell::fail(engine_not_installed());
  if (auto output = run_engine_capture(*engine, "--quarn-new-password"); !output)
    return std::unexpected(output.error());
  return nullptr;
}

webshell::CommandAnswer quarn_rd_info() {
  if (!is_remote_desktop_build()) return not_remote_desktop();
  const auto engine = find_remote_engine();
  if (!engine) {
    nlohmann::json info = nlohmann::json::object();
    info["installed"] = false;
    return info;
  }
  auto output = run_engine_capture(*engine, "--quarn-info");
  if (!output) return std::unexpected(output.error());
  return engine_info_from_output(*output);
}

}  // namespace quarn
