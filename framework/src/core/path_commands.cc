// Path helpers for pages: POSIX paths, worked out lexically (nothing on disk is read), and the
// user's base directories as GLib knows them.
#include <glib.h>

#include <vector>

#include "base/glib_ptr.h"
#include "core/core_commands.h"
#include "webshell/args.h"

namespace webshell {
namespace {

// Takes ownership of a string that GLib allocated: the holder frees it once the copy is made, and
// null becomes "". Pass only results the caller must free, never strings that GLib keeps, such as
// g_get_home_dir().
std::string glib_text(char* owned) {
  base::GCharPtr holder(owned);
  return owned ? std::string(owned) : std::string();
}

// "." and empty parts go, ".." takes back the part before it (or stays at the front of a
// relative path, or vanishes at the root); no trailing slash; "" becomes ".".
std::string normalize_path(std::string_view path) {
  const bool absolute = path.starts_with('/');
  // The parts are views into `path`, so no text is copied until the result is put together.
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // With <= the last part goes through the same steps as the others: min() turns "no slash found"
  // into the end of the path, and at = size + 1 then stops the loop. An empty path makes one pass
  // with an empty part.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "/a/../../b" pushes "a", drops it, ignores the second ".." at the root and gives "/b". For
      // "../../a" both ".." stay, because a ".." at the back must not be cancelled by the next
      // one.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // Only a relative path can end up empty, as "a/.." does; "/.." keeps its slash and gives "/".
  return out.empty() ? "." : out;
}

CommandAnswer basename(AppState&, CommandCall& call) {
  auto path = args::required_text(call, "path");
  if (!path) return std::unexpected(path.error());
  auto ext = args::optional_text(call, "ext");
  if (!ext) return std::unexpected(ext.error());
  // GLib ignores trailing slashes here, so "/a/b/" gives "b"; an empty path gives ".".
  std::string base = glib_text(g_path_get_basename(path->c_str()));
  // The extension is compared as given, dot included: "a.txt" with ".txt" gives "a", with "txt" it
  // gives "a.". The strict size test keeps a name that is nothing but the extension, so ".txt"
  // stays ".txt".
  if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext))
    base.resize(base.size() - (*ext)->size());
  return base;
}

CommandAnswer dirname(AppState&, CommandCall& call) {
  auto path = args::required_text(call, "path");
  if (!path) return std::unexpected(path.error());
  // A trailing slash counts here, unlike in basename: "/a/b/" gives "/a/b", while "/a/b" gives
  // "/a". A path without a slash gives ".".
  return glib_text(g_path_get_dirname(path->c_str()));
}

// The extension without its dot; a name that only begins with a dot (".bashrc") has none.
CommandAnswer extname(AppState&, CommandCall& call) {
  auto path = args::required_text(call, "path");
  if (!path) return std::unexpected(path.error());
  const std::string base = glib_text(g_path_get_basename(path->c_str()));
  const auto dot = base.rfind('.');
  // The last dot decides, so "a.tar.gz" gives "gz". A name that ends in its dot, such as "a.",
  // passes this test and gives an empty extension.
  if (dot == std::string::npos || dot == 0) return fail("the path has no extension");
  return base.substr(dot + 1);
}

CommandAnswer is_absolute(AppState&, CommandCall& call) {
  auto path = args::required_text(call, "path");
  if (!path) return std::unexpected(path.error());
  return g_path_is_absolute(path->c_str()) != FALSE;
}

CommandAnswer join(AppState&, CommandCall& call) {
  auto paths = args::required_text_list(call, "paths");
  if (!paths) return std::unexpected(paths.error());
  std::string joined;
  // A later absolute part does not start afresh as it does in resolve: "a" and "/b" become "a//b"
  // and then "a/b". Empty parts are skipped so that a leading "" cannot turn a relative path into
  // an absolute one; with no parts left the answer is ".".
  for (const std::string& part : *paths) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

CommandAnswer normalize(AppState&, CommandCall& call) {
  auto path = args::required_text(call, "path");
  if (!path) return std::unexpected(path.error());
  return normalize_path(*path);
}

// From the current directory, each absolute part starts afresh and each relative one is
// appended.
CommandAnswer resolve(AppState&, CommandCall& call) {
  auto paths = args::required_text_list(call, "paths");
  if (!paths) return std::unexpected(paths.error());
  std::string resolved = glib_text(g_get_current_dir());
  // "/a", "b", "/c", "..", "d" end as "/c/../d", which normalizes to "/d". An empty list gives the
  // current directory.
  for (const std::string& part : *paths) {
    if (part.empty()) continue;
    if (part.starts_with('/'))
      resolved = part;
    else
      resolved += "/" + part;
  }
  return normalize_path(resolved);
}

std::optional<std::string> special_dir(GUserDirectory which) {
  // GLib keeps ownership of this string, so it is copied and not freed. Null means that the user
  // has no such directory set.
  const char* dir = g_get_user_special_dir(which);
  if (!dir) return std::nullopt;
  return std::string(dir);
}

std::string in_dir(const char* base, const std::string& name) {
  // The null ends the variable argument list; g_build_filename allocates its result, which
  // glib_text frees.
  return glib_text(g_build_filename(base, name.c_str(), nullptr));
}

// The base directories by name; "App..." ones are the application's own folder inside them.
std::optional<std::string> base_directory(std::string_view name, const AppConfig& config) {
  // An empty result has two causes, an unknown name or a special directory that is not set.
  // resolve_directory tells them apart by asking known_directory first.
  if (name == "Home") return std::string(g_get_home_dir());
  if (name == "Data" || name == "LocalData") return std::string(g_get_user_data_dir());
  if (name == "Cache") return std::string(g_get_user_cache_dir());
  if (name == "Config") return std::string(g_get_user_config_dir());
  if (name == "Temp") return std::string(g_get_tmp_dir());
  if (name == "Runtime") return std::string(g_get_user_runtime_dir());
  if (name == "AppData" || name == "AppLocalData") return in_dir(g_get_user_data_dir(), config.identifier);
  if (name == "AppCache") return in_dir(g_get_user_cache_dir(), config.identifier);
  if (name == "AppConfig") return in_dir(g_get_user_config_dir(), config.identifier);
  if (name == "Desktop") return special_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "Document") return special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "Download") return special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "Audio") return special_dir(G_USER_DIRECTORY_MUSIC);
  if (name == "Picture") return special_dir(G_USER_DIRECTORY_PICTURES);
  if (name == "Public") return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "Template") return special_dir(G_USER_DIRECTORY_TEMPLATES);
  if (name == "Video") return special_dir(G_USER_DIRECTORY_VIDEOS);
  return std::nullopt;
}

// Must list the same names as base_directory. A name missing here is refused as unknown even if
// base_directory handles it; a name found only here is reported as not set up for the user.
bool known_directory(std::string_view name) {
  for (const std::string_view known : {"Home", "Data", "LocalData", "Cache", "Config", "Temp", "Runtime", "AppData",
                                       "AppLocalData", "AppCache", "AppConfig", "Desktop", "Document", "Download",
                                       "Audio", "Picture", "Public", "Template", "Video"})
    if (name == known) return true;
  return false;
}

CommandAnswer resolve_directory(AppState& app, CommandCall& call) {
  auto directory = args::required_text(call, "directory");
  if (!directory) return std::unexpected(directory.error());
  auto path = args::optional_text(call, "path");
  if (!path) return std::unexpected(path.error());
  if (!known_directory(*directory)) return fail("unknown base directory `" + *directory + "`");
  const auto base = base_directory(*directory, app.config);
  if (!base) return fail("the " + *directory + " directory is not set up for this user");
  // Without a path the base goes out just as GLib gave it, not normalized.
  if (!*path || (*path)->empty()) return *base;
  // A leading slash in the path does not make it absolute: "/home/u" and "/x" join to
  // "/home/u//x", which becomes "/home/u/x".
  return normalize_path(*base + "/" + **path);
}

constexpr CoreCommand kCommands[] = {
    {"basename", basename},   {"dirname", dirname},     {"extname", extname}, {"is_absolute", is_absolute},
    {"join", join},           {"normalize", normalize}, {"resolve", resolve}, {"resolve_directory", resolve_directory},
};

}  // namespace

std::span<const CoreCommand> path_commands() { return kCommands; }

}  // namespace webshell
