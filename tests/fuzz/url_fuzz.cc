// The URL parser: whatever it accepts serialises to a text that parses again to the very same
// serialisation, with and without a base, and the components it reports lie inside that text.
#include <string>

#include "fuzz_check.h"
#include "webshell/url.h"

namespace {

// Compares addresses, not contents, so a view into a separate string with the same text fails too.
// An empty part is skipped because its pointer need not lie in href; a part may end exactly at the
// end of href.
void check_component(const std::string& href, std::string_view part, const char* name) {
  if (part.empty()) return;
  const char* begin = href.data();
  FUZZ_CHECK(part.data() >= begin && part.data() + part.size() <= begin + href.size(), "%s outside href", name);
}

// Parses href without a base even when the URL came from one, so the serialisation has to be
// complete by itself.
void check_round_trip(const webshell::Url& url) {
  const std::string& href = url.href();
  auto again = webshell::Url::parse(href);
  FUZZ_CHECK(again.has_value(), "href does not parse again: [%s]: %s", href.c_str(),
             again ? "" : again.error().message.c_str());
  FUZZ_CHECK(again->href() == href, "href changed on a second parse: [%s] -> [%s]", href.c_str(),
             again->href().c_str());
  FUZZ_CHECK(again->origin() == url.origin(), "origin changed: [%s]", href.c_str());
  FUZZ_CHECK(href.starts_with(std::string(url.scheme()) + ":"), "href does not begin with the scheme: [%s]",
             href.c_str());
  check_component(href, url.scheme(), "scheme");
  check_component(href, url.path(), "path");
  if (const auto host = url.host()) check_component(href, *host, "host");
  if (const auto query = url.query()) check_component(href, *query, "query");
  if (const auto fragment = url.fragment()) check_component(href, *fragment, "fragment");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = as_text(data, size);
  if (auto url = webshell::Url::parse(input)) check_round_trip(*url);

  // The bases are static, so they are parsed once and reused for later inputs. They differ in
  // shape: one has a host, path, query and fragment, one has no slash after its scheme, and one is
  // a file address with a drive letter. All three must parse, since the loop dereferences them.
  static const auto base = webshell::Url::parse("https://app.quarn.example/app/velmo?standalone=1#top");
  static const auto opaque_base = webshell::Url::parse("sc:opaque");
  static const auto file_base = webshell::Url::parse("file:///C:/dir/file");
  for (const auto* b : {&*base, &*opaque_base, &*file_base})
    if (auto url = webshell::Url::parse(input, b)) check_round_trip(*url);
  return 0;
}
