/*
 * Checks how a hand-off address is put together: relative_path reduces an address to its path, and
 * handoff_url places a ticket and such a path in a query, both percent-encoded.
 */
#include <gtest/gtest.h>

#include "shared_signin/url.h"

namespace shared_signin {
namespace {

// Encoding works byte by byte with upper-case hex, so a two-byte UTF-8 character gives two
// escapes.
TEST(HandoffAddress, PercentEncode) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a%20b"},
      {"A-z_0.~", "A-z_0.~"},
      {"/", "%2F"},
      {"\xc3\xbc", "%C3%BC"},
      {"", ""},
      {"?&=#+%", "%3F%26%3D%23%2B%25"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(percent_encode(text), expected) << text;
}

// Everything up to the first slash, question mark or hash after the scheme is dropped, even
// without a scheme: "app/velmo" gives "/velmo". Leading slashes shrink to one, since a result
// starting with two would be read as naming a host.
TEST(HandoffAddress, RelativePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://app.quarn.example/app/velmo?standalone=1", "/app/velmo?standalone=1"},
      {"https://app.quarn.example", "/"},
      {"https://app.quarn.example?a=1", "/?a=1"},
      {"https://app.quarn.example//x/y", "/x/y"},
      {"https://app.quarn.example///x", "/x"},
      {"https://app.quarn.example#frag", "/#frag"},
      {"https://app.quarn.example/a://b/c", "/a://b/c"},
      {"  https://app.quarn.example/p?q#f \n", "/p?q#f"},
      {"app/velmo", "/velmo"},
      {"velmo", "/"},
      {"#top", "/#top"},
      {"", "/"},
      {" \t", "/"},
      {"//", "/"},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(relative_path(address), expected) << address;
}

TEST(HandoffAddress, Address) {
  const std::string url = handoff_url("tick et/+", "/app/velmo?standalone=1", "https://app.quarn.example");
  // The inner ? and = are escaped, so the path's own query stays inside next.
  EXPECT_EQ(url, "https://app.quarn.example/api/sso/session?ticket=tick%20et%2F%2B"
                 "&next=%2Fapp%2Fvelmo%3Fstandalone%3D1");
  EXPECT_TRUE(url.ends_with("&next=%2Fapp%2Fvelmo%3Fstandalone%3D1"));
  EXPECT_EQ(handoff_url("t", "/", "https://127.0.0.1:8443"), "https://127.0.0.1:8443/api/sso/session?ticket=t&next=%2F");
}

}  // namespace
}  // namespace shared_signin
