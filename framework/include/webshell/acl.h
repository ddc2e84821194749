#pragma once
// Grants: which windows and pages may call which commands. The table is data handed to the
// application; the layer checks every call against it before any handler runs.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.h"
#include "webshell/url.h"

namespace webshell {

// "*" matches any run of characters, none included; every other character matches itself.
class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

// A remote page pattern: a scheme and a host pattern ("https://app.example", "https://*.example").
// Path, query and fragment match anything; a pattern names no port, so it admits the scheme's
// default port only. "*.domain" matches every subdomain at any depth, not the bare domain.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view pattern);
  bool matches(const Url& page) const;
  const std::string& source() const { return source_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  bool any_subdomain() const { return any_subdomain_; }

 private:
  std::string source_;
  std::string scheme_;
  std::string host_;         // lower-case ASCII; for a wildcard, the part after "*."
  bool any_subdomain_ = false;
};

struct OriginContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<UrlPattern> pattern;  // set for Remote
};

struct CommandGrant {
  std::optional<std::string> scope_id;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  OriginContext origin;
};

// Who is calling: the window's and webview's labels and the page's current top-level address.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string page_url;
};

struct GrantTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;

  // True when some grant of `command` admits the caller and none denies it.
  bool allows(std::string_view command, const Caller& caller) const;
  // The same, with the caller's page address already parsed.
  bool allows(std::string_view command, const Caller& caller, const Url& page) const;
};

// True for a page served by the layer's own local origin.
bool is_local_page(const Url& page);

}  // namespace webshell
