#include "main/own_page.h"

#include "main/panel.h"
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

bool is_own_page(const webshell::Window& window) {
  // The top-level page now, not the frame that made the call.
  const auto address = window.url();
  return address && is_own_page_at(window.label(), *address);
}

}  // namespace quarn
