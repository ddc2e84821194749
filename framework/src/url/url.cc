// The basic URL parser (the state machine of the URL Standard, without state override, as
// only whole URLs are parsed here) and the serialiser.
#include <cstdint>
#include <vector>

#include "base/utf8.h"
#include "url/url_internal.h"
#include "webshell/url.h"

namespace webshell {

using url_detail::EncodeSet;
using url_detail::parse_host;
using url_detail::percent_encode_append;

namespace {

// Bytes are widened through unsigned char to 0..255 before they are compared, so -1 cannot equal a
// real input byte, not even 0xFF.
constexpr int kEof = -1;

// These helpers take int so that kEof and bytes from 0x80 up can be passed directly; both come out
// as neither letter nor digit, whatever the locale.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

// A nullopt result compares unequal to every port number, so for "file" and for non-special
// schemes the port state keeps whatever port was written.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The '|' spelling is accepted on input. The path state rewrites it to ':' when it stores the
// segment, which is why the normalized check below is enough for paths already stored.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The letter pair must be a whole segment: "C:", "C:/x" and "C|?q" match, while "C:x" does not
// because its third byte is no delimiter.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only `a` is lowered, so `b` must already be lower case, as the literals passed below are.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// Percent-encoded dots count as dots, so "%2E" is dropped from a path just as "." is.
bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// Trims leading and trailing C0 controls and spaces and drops every tab and newline, after
// replacing ill-formed UTF-8.
std::string prepare_input(std::string_view raw) {
  const std::string text = base::utf8_lossy(raw);
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
  return out;
}

}  // namespace

// The URL record while it is being parsed, and the base's record.
struct UrlRecord {
  // Lower case and without the colon.
  std::string scheme;
  // Both hold percent-encoded text, as it appears in the serialised URL.
  std::string username, password;
  std::optional<std::string> host;  // serialised
  // Stays empty when the input names the scheme's default port.
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;              // the path when opaque_path
  // Segments carry no slashes. "/a/" is {"a", ""}, "/" is {""}, and an empty vector serialises to
  // nothing.
  std::vector<std::string> path;   // the segments otherwise
  // An engaged but empty value keeps a bare '?' or '#' in the serialised URL; nullopt writes
  // neither.
  std::optional<std::string> query, fragment;

  bool special() const { return is_special_scheme(scheme); }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
};

// Keeps no state of its own. A base URL is taken apart by record_of, parse fills a fresh record
// from the input and that base, and build turns the finished record into a Url.
class UrlParser {
 public:
  static Result<Url> parse(std::string_view raw, const Url* base_url);

 private:
  static UrlRecord record_of(const Url& url);
  static Url build(const UrlRecord& r);
};

namespace {

// Each turn of the loop in parse hands one byte to the current state. Switching state consumes
// that byte unless the state also steps the pointer back, in which case the next state sees the
// same byte again.
enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
  relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
  port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

}  // namespace

// The inverse of build: cuts the serialised string at the stored offsets. The parts are already
// encoded, so they can be copied into a new record without encoding them a second time.
UrlRecord UrlParser::record_of(const Url& url) {
  UrlRecord r;
  const std::string_view href = url.href_;
  r.scheme = href.substr(0, url.scheme_end_);
  r.username = url.username();
  r.password = url.password();
  if (url.has_host_) r.host = std::string(href.substr(url.host_begin_, url.host_end_ - url.host_begin_));
  r.port = url.port_;
  const std::string_view path = url.path();
  if (url.opaque_path_) {
    r.opaque_path = true;
    r.opaque = path;
  } else if (!path.empty()) {
    // A non-opaque path serialises as "/" before each segment.
    std::size_t start = 1;
    // Starts after the leading slash and also emits the piece after the last one, so "/a/b/" gives
    // "a", "b" and "", and "/" gives a single empty segment.
    while (true) {
      const auto slash = path.find('/', start);
      r.path.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  if (auto q = url.query()) r.query = std::string(*q);
  if (auto f = url.fragment()) r.fragment = std::string(*f);
  return r;
}

Url UrlParser::build(const UrlRecord& r) {
  Url url;
  std::string& href = url.href_;
  href = r.scheme;
  url.scheme_end_ = href.size();
  href += ':';
  url.special_ = r.special();
  url.opaque_path_ = r.opaque_path;
  if (r.host) {
    href += "//";
    // All four start out equal, so without credentials username() and password() are empty ranges
    // and not stale offsets.
    url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ = href.size();
    if (!r.username.empty() || !r.password.empty()) {
      href += r.username;
      // The password range is first set empty at the end of the username, and moves past the ':'
      // only when there is a password to write.
      url.username_end_ = url.password_begin_ = url.password_end_ = href.size();
      if (!r.password.empty()) {
        href += ':';
        url.password_begin_ = href.size();
        href += r.password;
        url.password_end_ = href.size();
      }
      href += '@';
    }
    url.has_host_ = true;
    url.host_begin_ = href.size();
    href += *r.host;
    url.host_end_ = href.size();
    if (r.port) {
      href += ':';
      href += std::to_string(*r.port);
    }
    url.port_ = r.port;
  } else {
    // Without a host every authority offset collapses to the point after the scheme's colon, which
    // keeps the accessors' ranges valid and empty.
    url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ = url.host_begin_ =
        url.host_end_ = href.size();
    // Without "/." a path starting with an empty segment would read back as a host.
    if (!r.opaque_path && r.path.size() > 1 && r.path[0].empty()) href += "/.";
  }
  // Taken after any "/." marker, so the marker is not part of path(). Scheme "s" with segments
  // {"", "a"} gives "s:/.//a", whose path() is "//a"; record_of therefore reads back the same
  // segments.
  url.path_begin_ = href.size();
  if (r.opaque_path) {
    href += r.opaque;
  } else {
    for (const auto& segment : r.path) {
      href += '/';
      href += segment;
    }
  }
  url.path_end_ = href.size();
  if (r.query) {
    href += '?';
    // Points past the '?', just as the fragment offset points past its '#'. query() relies on this
    // when it ends one byte before the fragment offset.
    url.query_begin_ = href.size();
    href += *r.query;
  }
  if (r.fragment) {
    href += '#';
    url.fragment_begin_ = href.size();
    href += *r.fragment;
  }
  return url;
}

Result<Url> UrlParser::parse(std::string_view raw, const Url* base_url) {
  const std::string input = prepare_input(raw);
  std::optional<UrlRecord> base;
  if (base_url) base = record_of(*base_url);

  UrlRecord url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because the pointer drops to -1 when a state steps back from the first byte or
  // restarts the input.
  const auto length = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;
  // Looks one byte past the current one; at the end of the input the answer is false.
  const auto remaining_starts_with = [&](char c) {
    return pointer + 1 < length && input[static_cast<std::size_t>(pointer + 1)] == c;
  };
  const auto rest = [&]() { return std::string_view(input).substr(static_cast<std::size_t>(pointer)); };

  // Runs once more with the pointer at the end, where c is kEof, so that the current state can
  // flush its buffer. A state that steps back at the end makes the next state see kEof too, which
  // is how several states can finish in turn.
  while (true) {
    const int c = pointer < length ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : kEof;
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += to_lower(c);
          state = State::scheme;
        } else {
          state = State::no_scheme;
          // Undone by the increment at the bottom of the loop, so no_scheme reads this same byte.
          // The other decrements work the same way.
          --pointer;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(c);
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has an unspecified value, and later states expect an empty buffer.
          buffer.clear();
          if (url.scheme == "file") {
            // Tested before the other special schemes, since file URLs have their own rules for
            // slashes, hosts and drive letters.
            state = State::file;
          } else if (url.special() && base && base->scheme == url.scheme) {
            // With a base of the same scheme, "https:x" is a relative reference; without one, x
            // becomes the host.
            state = State::special_relative_or_authority;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state = State::path_or_authority;
            // Steps over the first slash, so path_or_authority looks at the byte after it.
            ++pointer;
          } else {
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // What looked like a scheme was not one, so the input is read again from its start: the
          // increment below brings the pointer to 0. In "a/b" the '/' triggers this.
          pointer = -1;
        }
        break;

      case State::no_scheme:
        // An opaque path has no segments to resolve against, so with such a base just a fragment
        // is accepted, and even an empty input fails.
        if (!base || (base->opaque_path && c != '#')) return fail("missing-scheme-non-relative-URL");
        if (base->opaque_path) {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.opaque = base->opaque;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else {
          state = base->scheme == "file" ? State::file : State::relative;
          --pointer;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          // Both slashes are consumed here, the second by this step and the first by the loop's
          // own increment.
          ++pointer;
        } else {
          state = State::relative;
          --pointer;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          // One slash was consumed on the way here, so "s:/a" enters the path state at 'a' and not
          // at the slash.
          state = State::path;
          --pointer;
        }
        break;

      case State::relative:
        // Must come first, because special() is computed from the scheme and decides whether a
        // backslash counts as a slash.
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          // The base is copied whole apart from its fragment. Empty input therefore yields the
          // base without its fragment, and '?' or '#' replaces just the parts that follow the
          // path.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            // Removes the last segment of the base path, so "b" against "/a/c" becomes "/a/b". The
            // byte is read again because it belongs to the first new segment.
            url.shorten_path();
            state = State::path;
            --pointer;
          }
        }
        break;

      case State::relative_slash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single slash keeps the base's authority but none of its path or query; the new path
          // is built from empty.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --pointer;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) ++pointer;
        else --pointer;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Another '@' shows that the previous one belonged to the credentials, so it is put back
          // in encoded form. In "a@b@h" the username receives "a" at the first '@' and "%40b" at
          // the second.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // The first colon ends the username. The flag outlives this loop, so later colons, and
            // text before a further '@', go to the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                                  EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // Credentials must be followed by a host, even for non-special schemes.
          if (at_sign_seen && buffer.empty()) return fail("host-missing");
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Colons inside brackets belong to an IPv6 address such as "[::1]" and do not start a
        // port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("host-missing");
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // The delimiter is left for path_start, which needs it to tell a path from a query or
          // fragment.
          --pointer;
          if (url.special() && buffer.empty()) return fail("host-missing");
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so the value stays at or below 655359 and cannot
              // overflow however long the digits run. Leading zeros are harmless: "00080" gives
              // 80.
              if (port > 65535) return fail("port-out-of-range");
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return fail("port-invalid");
        }
        break;

      case State::file:
        url.scheme = "file";
        // An empty host, not an absent one, so that the result is written with "//".
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A drive letter replaces the whole base path, while other input replaces just its
            // last segment. The base's host is kept in both cases.
            if (!starts_with_windows_drive_letter(rest())) url.shorten_path();
            else url.path.clear();
            state = State::path;
            --pointer;
          }
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest()) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: the path state takes it as the drive letter segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, !url.special());
            if (!host) return std::unexpected(host.error());
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (url.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer;
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (url.special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // Compares the buffer after percent-encoding, one whole segment at a time, so a name
          // such as "..a" is left alone.
          if (is_double_dot(buffer)) {
            url.shorten_path();
            // A trailing ".." or "." stands for a directory, so an empty segment is added to end
            // the path in a slash: "/a/b/.." gives {"a", ""}, written "/a/". When a slash follows,
            // the next segment supplies what comes after it.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // Just the first segment of a file path can be a drive, hence the empty-path test.
            // Rewriting '|' here is what lets shorten_path recognise it later.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          percent_encode_append(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;
      }

      case State::opaque_path:
        if (c == '?' || c == '#') {
          if (c == '?') url.query = "";
          else url.fragment = "";
          state = c == '?' ? State::query : State::fragment;
        } else if (c == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
          // The path keeps its spaces, but never ends in a bare one: that would be trimmed
          // away on a reparse once the query and fragment were gone.
          url.opaque += "%20";
        } else if (c != kEof) {
          // Slashes and dots have no meaning here: the text is kept as one string, with no
          // segments split off or removed.
          percent_encode_append(url.opaque, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          // The dereference relies on each transition into this state having set the query to an
          // empty string first. The fragment state depends on the same rule.
          percent_encode_append(*url.query, static_cast<unsigned char>(c),
                                url.special() ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof) percent_encode_append(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    // Tested after the state has run and before the increment. A state that stepped back at the
    // end has made the pointer smaller than length, so the loop goes on for one more turn.
    if (pointer >= length) break;
    ++pointer;
  }
  return build(url);
}

Result<Url> Url::parse(std::string_view input, const Url* base) { return UrlParser::parse(input, base); }

// The accessors that return string_view point into href_, so their results must not outlive the
// Url or a change to it.
std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::string_view Url::path() const { return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_); }

std::optional<std::string_view> Url::query() const {
  if (!query_begin_) return std::nullopt;
  // Stops before the '#', which sits one byte ahead of the fragment offset.
  const std::size_t end = fragment_begin_ ? *fragment_begin_ - 1 : href_.size();
  return std::string_view(href_).substr(*query_begin_, end - *query_begin_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_begin_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_begin_);
}

bool Url::has_opaque_path() const { return opaque_path_; }

bool Url::is_special() const { return special_; }

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // The origin of the URL the blob URL wraps, when that is an http(s) or file URL.
    auto inner = Url::parse(path());
    // The inner scheme cannot be "blob" here, so this recurses at most once. An inner file URL is
    // let through, but its own origin is "null" again.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https" || inner->scheme() == "file"))
      return inner->origin();
    return "null";
  }
  // File URLs get an opaque origin: which files share an origin is left open.
  if (!special_ || s == "file") return "null";
  return std::string(s) + "://" + host_with_port();
}

std::string Url::protocol() const { return std::string(scheme()) + ":"; }

std::string Url::host_with_port() const {
  std::string out = hostname();
  if (port_ && has_host_) out += ":" + std::to_string(*port_);
  return out;
}

std::string Url::hostname() const { return std::string(host().value_or("")); }

// Empty also when the input spelled out the scheme's default port, since the parser does not store
// it.
std::string Url::port_text() const { return port_ ? std::to_string(*port_) : std::string(); }

// An empty query gives an empty string although the serialised URL keeps its '?'; query() is the
// way to tell an empty query from an absent one. hash() treats the fragment alike.
std::string Url::search() const {
  const auto q = query();
  return q && !q->empty() ? "?" + std::string(*q) : std::string();
}

std::string Url::hash() const {
  const auto f = fragment();
  return f && !f->empty() ? "#" + std::string(*f) : std::string();
}

}  // namespace webshell
