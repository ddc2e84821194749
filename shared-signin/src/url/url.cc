#include "shared_signin/url.h"

#include "base/utf8.h"

namespace shared_signin {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string relative_path(std::string_view address) {
  std::string_view rest = base::trim_unicode(address);
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
  }
  const auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  std::string path(rest.substr(start));
  if (path.front() != '/') path.insert(path.begin(), '/');
  std::size_t extra = 0;
  while (path.size() - extra >= 2 && path[extra] == '/' && path[extra + 1] == '/') ++extra;
  path.erase(0, extra);
  return path;
}

std::string handoff_url(std::string_view ticket, std::string_view next, std::string_view platform_base) {
  std::string url(platform_base);
  url.append("/api/sso/session?ticket=").append(percent_encode(ticket));
  url.append("&next=").append(percent_encode(next));
  return url;
}

}  // namespace shared_signin
