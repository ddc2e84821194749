// WebKit hands the body of a request to a custom scheme's handler only after it has copied the
// whole of it into this process, so a page of any origin could push hundreds of megabytes here
// with one fetch to the layer's scheme, whatever the handler then does. Content rules are
// applied in the web process before a load starts: with them, the scheme is reached only from
// the top frame of a page that some grant admits, which is where the layer's own transport
// script runs. The grants, checked here on every call, stay the authority; this only keeps the
// loads away that could never carry a call that passes them.
#include <set>
#include <utility>
#include <vector>

#include "base/glib_ptr.h"
#include "internal.h"
#include "webshell/assets.h"

namespace webshell {
namespace {

std::string regex_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

// A top page's address as WebKit writes it: user information may come before the host, a
// default port is left out, and a path follows.
std::string top_url_regex(const UrlPattern& pattern) {
  std::string regex = "^" + regex_escaped(pattern.scheme()) + "://([^/?#@]*@)?";
  if (pattern.any_subdomain()) regex += "[^/?#@:]+\\.";
  return regex + regex_escaped(pattern.host()) + "/";
}

}  // namespace

std::vector<std::string> ipc_body_pages(const GrantTable* grants) {
  // Local pages load their own assets whatever the grants say.
  std::set<std::string> tops{"^" + regex_escaped(kLocalOrigin) + "/"};
  if (grants) {
    for (const auto& [command, list] : grants->allowed)
      for (const CommandGrant& grant : list)
        if (grant.origin.kind == OriginContext::Kind::Remote && grant.origin.pattern)
          tops.insert(top_url_regex(*grant.origin.pattern));
  }
  return {tops.begin(), tops.end()};
}

std::string ipc_guard_rules(const std::vector<std::string>& body_pages) {
  const std::string scheme = "^" + regex_escaped(kLocalScheme) + ":";
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back({{"trigger", {{"url-filter", scheme + "//ipc/"}, {"load-context", {"child-frame"}}}},
                   {"action", {{"type", "block"}}}});
  rules.push_back({{"trigger", {{"url-filter", scheme}, {"unless-top-url", body_pages}}}, {"action", {{"type", "block"}}}});
  return rules.dump();
}

ContentFilterRef make_ipc_guard(const std::string& rules, const std::string& storage_dir) {
  const auto store =
      base::GRef<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(storage_dir.c_str()));
  struct Outcome {
    bool done = false;
    ContentFilterRef filter;
    base::GErrorPtr error;
  } outcome;
  const auto source = base::GRef<GBytes>::adopt(g_bytes_new(rules.data(), rules.size()));
  webkit_user_content_filter_store_save(
      store.get(), "webshell-ipc-guard", source.get(), nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto& saved = *static_cast<Outcome*>(data);
        saved.filter = ContentFilterRef::adopt(webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(object), result, base::out(saved.error)));
        saved.done = true;
      },
      &outcome);
  // WebKit compiles on a thread of its own and always answers, through the main context.
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  if (!outcome.filter)
    g_warning("IPC guard: content rules not compiled: %s", outcome.error ? outcome.error->message : "unknown error");
  return std::move(outcome.filter);
}

}  // namespace webshell
