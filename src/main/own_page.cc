#include "main/own_page.h"

#include "main/panel.h"
#include "webshell/url.h"

namespace quarn {

bool is_own_page(const webshell::Window& window) {
  static const auto panel = webshell::Url::parse(kPanelUrl);
  if (!panel) return false;
  // The top-level page now, not the frame that made the call.
  const auto address = window.url();
  if (!address) return false;
  const auto page = webshell::Url::parse(*address);
  if (!page) return false;
  return page->scheme() == "https" && page->host() == panel->host() && window.label() == "main";
}

}  // namespace quarn
