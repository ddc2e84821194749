#include "korvel/installed.h"

#include <dirent.h>

#include <memory>

#include "base/utf8.h"
#include "downloads/installer_name.h"
#include "korvel/install.h"
#include "webshell/runtime.h"

namespace quarn {
namespace {

bool version_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string program_name(std::string_view file_name) {
  constexpr std::string_view kSuffix = ".AppImage";
  while (file_name.ends_with(kSuffix)) file_name.remove_suffix(kSuffix.size());
  return std::string(file_name);
}

std::string program_version(std::string_view file_name) {
  std::size_t start = 0;
  while (start <= file_name.size()) {
    std::size_t end = start;
    while (end < file_name.size() && version_char(file_name[end])) ++end;
    std::string_view piece = file_name.substr(start, end - start);
    if (!piece.empty() && piece.front() >= '0' && piece.front() <= '9' && piece.find('.') != std::string_view::npos) {
      const auto first = piece.find_first_not_of('.');
      piece.remove_prefix(first);
      piece.remove_suffix(piece.size() - piece.find_last_not_of('.') - 1);
      return std::string(piece);
    }
    start = end + 1;
  }
  return "";
}

nlohmann::json list_installed_programs_task() {
  nlohmann::json programs = nlohmann::json::array();
  const auto folder = applications_folder();
  if (!folder) return programs;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder->c_str()));
  if (!dir) return programs;
  // A read error ends the listing like the end of the folder: what was found is still worth showing.
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    if (!ends_with_ascii_ci(raw, ".appimage")) continue;
    const std::string key = base::utf8_lossy(raw);
    nlohmann::json program = nlohmann::json::object();
    program["key"] = key;
    program["name"] = program_name(key);
    program["version"] = program_version(key);
    program["location"] = base::utf8_lossy((*folder / std::string(raw)).native());
    programs.push_back(std::move(program));
  }
  return programs;
}

void quarn_korvel_installed(webshell::Responder responder) {
  webshell::Runtime::spawn_blocking<nlohmann::json>(
      [] { return list_installed_programs_task(); },
      [responder](std::expected<nlohmann::json, webshell::JobFailure> done) {
        if (!done) {
          responder.reject(done.error().message);
          return;
        }
        responder.resolve(std::move(*done));
      });
}

}  // namespace quarn
