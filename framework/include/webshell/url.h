#pragma once
// URLs parsed and serialised as the WHATWG URL Standard says, so that our host and scheme
// checks see exactly what the webview sees.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/result.h"

namespace webshell {

class Url {
 public:
  // Parses `input` against an optional base. A failure carries a short reason.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The whole serialisation ("href").
  const std::string& href() const { return href_; }
  // Lower-case scheme without the trailing ':' ("https").
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // The serialised host: a domain in ASCII form, an IPv4 address, "[IPv6]", an opaque host,
  // or the empty host; absent when the URL has no host at all.
  std::optional<std::string_view> host() const;
  // The port when it is not the scheme's default.
  std::optional<std::uint16_t> port() const;
  // The serialised path ("/a/b", or the opaque path).
  std::string_view path() const;
  // Query and fragment without their leading '?' / '#'; absent when not present.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool has_opaque_path() const;
  bool is_special() const;
  // The serialised origin ("https://host:port", or "null" for an opaque origin).
  std::string origin() const;

  // WHATWG API-style getters, for tests and callers that want them ("https:", "?q", "#f", ...).
  std::string protocol() const;
  std::string host_with_port() const;
  std::string hostname() const;
  std::string port_text() const;
  std::string search() const;
  std::string hash() const;

 private:
  friend class UrlParser;
  std::string href_;
  // Offsets into href_ for each component; set by the parser. An absent credential is an
  // empty range.
  std::size_t scheme_end_ = 0;  // index of ':'
  std::size_t username_begin_ = 0, username_end_ = 0;
  std::size_t password_begin_ = 0, password_end_ = 0;
  std::size_t host_begin_ = 0, host_end_ = 0;
  bool has_host_ = false;
  std::optional<std::uint16_t> port_;
  std::size_t path_begin_ = 0, path_end_ = 0;
  std::optional<std::size_t> query_begin_;     // index after '?'
  std::optional<std::size_t> fragment_begin_;  // index after '#'
  bool opaque_path_ = false;
  bool special_ = false;
};

// Domain to ASCII (UTS #46, non-transitional) as the URL Standard's host parser applies it:
// `domain` is UTF-8 (invalid sequences count as U+FFFD). With `be_strict` the STD3 rules and
// the DNS length limits apply as well.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace webshell
