#include "panel/own_page.h"

#include "panel/panel.h"
#include "webshell/url.h"

namespace quarn {

bool is_own_page_at(std::string_view label, std::string_view address) {
  static const auto panel = webshell::Url::parse(kPanelUrl);
  if (!panel) return false;
  const auto page = webshell::Url::parse(address);
  if (!page) return false;
  // Hosts compare in their parsed form: lower-case, international names in ASCII.
  return page->scheme() == "https" && page->host() == panel->host() && label == "main";
}

bool is_own_page(const webshell::CallingPage& page) { return is_own_page_at(page.window.label(), page.address); }

}  // namespace quarn
