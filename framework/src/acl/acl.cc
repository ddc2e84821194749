/*
 * Decides whether a page may call a command. A command's grants are looked up by name, and a grant
 * counts only when it matches both the caller's window or webview label and the origin of the
 * calling page. A matching denial beats any permission, and a command with no matching permission
 * is refused. Patterns are reduced to a scheme and a normalised host when parsed, so matching is
 * plain string comparison against an already parsed address.
 */
#include "webshell/acl.h"

#include "webshell/assets.h"

namespace webshell {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Iterative wildcard match: '*' is any run (none included); linear in practice, no recursion.
bool glob_match(std::string_view pattern, std::string_view text) {
  // `star` and `mark` remember the latest '*' and where its run ends in the text. For "a*bc"
  // against "abbc", the run starts empty, 'c' fails on the second 'b', and the run grows to "b"
  // before "bc" matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  // Any text is a valid pattern, so nothing fails here; an empty pattern matches only an empty
  // label.
  Glob g;
  g.source_ = std::string(pattern);
  return g;
}

bool Glob::matches(std::string_view text) const { return glob_match(source_, text); }

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  const auto sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("URL pattern without a scheme: " + std::string(pattern));
  UrlPattern p;
  p.source_ = std::string(pattern);
  p.scheme_ = ascii_lower(pattern.substr(0, sep));
  std::string_view host = pattern.substr(sep + 3);
  if (const auto end = host.find_first_of("/?#"); end != std::string_view::npos) {
    // Only an empty path ("/") is accepted: a pattern names a scheme and a host.
    if (host.substr(end) != "/") return fail("URL pattern with a path, query or fragment: " + std::string(pattern));
    host = host.substr(0, end);
  }
  // Refusing ':' also rules out IPv6 hosts.
  if (host.find(':') != std::string_view::npos || host.find('@') != std::string_view::npos)
    return fail("URL pattern with a port or user information: " + std::string(pattern));
  // The prefix must go before the next check, which refuses any '*' left in the host.
  if (host.starts_with("*.")) {
    p.any_subdomain_ = true;
    host.remove_prefix(2);
  }
  if (host.empty() || host.find('*') != std::string_view::npos)
    return fail("unsupported host pattern: " + std::string(pattern));
  // The host is normalised as the parser would, so comparisons are on the same form.
  auto probe = Url::parse(p.scheme_ + "://" + std::string(host) + "/");
  if (!probe || !probe->host()) return fail("invalid host in URL pattern: " + std::string(pattern));
  p.host_ = std::string(*probe->host());
  return p;
}

bool UrlPattern::matches(const Url& page) const {
  if (page.scheme() != scheme_ || page.port().has_value()) return false;
  const auto host = page.host();
  if (!host || host->empty()) return false;
  if (!any_subdomain_) return *host == host_;
  // With host_ "example.com", "a.example.com" matches (13 > 12, and index 1 is '.'); "example.com"
  // itself and "badexample.com" do not.
  return host->size() > host_.size() + 1 && host->ends_with(host_) && (*host)[host->size() - host_.size() - 1] == '.';
}

bool is_local_page(const Url& page) {
  return page.scheme() == kLocalScheme && page.host() && *page.host() == "localhost";
}

namespace {

bool any_grant_matches(const std::vector<CommandGrant>& grants, const Caller& caller, const Url& page) {
  for (const CommandGrant& grant : grants) {
    // A grant that lists neither windows nor webviews matches no caller.
    bool label_ok = false;
    for (const Glob& g : grant.windows) label_ok = label_ok || g.matches(caller.window_label);
    for (const Glob& g : grant.webviews) label_ok = label_ok || g.matches(caller.webview_label);
    if (!label_ok) continue;
    const bool origin_ok = grant.origin.kind == OriginContext::Kind::Local
                               ? is_local_page(page)
                               : grant.origin.pattern && grant.origin.pattern->matches(page);
    if (origin_ok) return true;
  }
  return false;
}

}  // namespace

bool GrantTable::allows(std::string_view command, const Caller& caller) const {
  // An address that does not parse is refused.
  const auto page = Url::parse(caller.page_url);
  return page && allows(command, caller, *page);
}

bool GrantTable::allows(std::string_view command, const Caller& caller, const Url& page) const {
  if (const auto d = denied.find(command); d != denied.end() && any_grant_matches(d->second, caller, page))
    return false;
  const auto it = allowed.find(command);
  return it != allowed.end() && any_grant_matches(it->second, caller, page);
}

}  // namespace webshell
