#include "panel/panel.h"

#include "base/utf8.h"
#include "webshell/url.h"

namespace quarn {

bool is_https_on_panel_host(std::string_view address) {
  static const auto panel = webshell::Url::parse(kPanelUrl);
  if (!panel || !panel->host()) return false;
  const auto parsed = webshell::Url::parse(address);
  return parsed && parsed->scheme() == "https" && parsed->host() && *parsed->host() == *panel->host();
}

std::string choose_start_address(const std::vector<std::string>& args) {
  if (args.size() >= 2 && base::is_valid_utf8(args[1]) && is_https_on_panel_host(args[1])) return args[1];
  return std::string(kPanelUrl);
}

}  // namespace quarn
