#include "panel/own_page.h"

#include "panel/panel.h"
#include "webshell/url.h"

namespace quarn {

namespace {

bool is_own_page_url(std::string_view label, const webshell::Url& page) {
  static const auto panel = webshell::Url::parse(kPanelUrl);
  if (!panel) return false;
  // Hosts compare in their parsed form: lower-case, international names in ASCII.
  return page.scheme() == "https" && page.host() == panel->host() && label == "main";
}

}  // namespace

bool is_own_page_at(std::string_view label, std::string_view address) {
  const auto page = webshell::Url::parse(address);
  return page && is_own_page_url(label, *page);
}

bool is_own_page(const webshell::CallingPage& page) {
  // The layer parses the address of every call once; a page named some other way is parsed here.
  return page.page ? is_own_page_url(page.window.label(), *page.page) : is_own_page_at(page.window.label(), page.address);
}

}  // namespace quarn
