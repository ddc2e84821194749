// Window-label globs and page-address patterns of the grants.
#include <gtest/gtest.h>

#include "webshell/acl.h"
#include "webshell/url.h"

namespace {

// A pattern must cover the whole label and is case-sensitive. The star may match nothing, so
// "quarn-battle-*" admits "quarn-battle-", but the hyphen before it is literal, so "private-*"
// refuses "private". In "m*n" the star takes "ai" from "main", while "mainx" fails because it does
// not end in "n".
TEST(Glob, StarIsAnyRunAndEverythingElseIsLiteral) {
  // The position of a label here is its column in the admits vectors, so inserting or reordering
  // labels means editing every row.
  const char* labels[] = {"main", "mainx", "quarn-battle-", "quarn-battle-1", "QUARN-BATTLE-1", "private", "private-x", ""};
  const struct {
    const char* pattern;
    std::vector<bool> admits;  // one per label above
  } cases[] = {
      {"main", {true, false, false, false, false, false, false, false}},
      {"quarn-battle-*", {false, false, true, true, false, false, false, false}},
      {"private-*", {false, false, false, false, false, false, true, false}},
      {"*", {true, true, true, true, true, true, true, true}},
      {"*-*", {false, false, true, true, true, false, true, false}},
      {"m*n", {true, false, false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    const auto glob = webshell::Glob::compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->source(), c.pattern);
    // The vector is indexed without a bounds check, so each row needs as many values as there are
    // labels.
    for (std::size_t i = 0; i < std::size(labels); ++i)
      EXPECT_EQ(glob->matches(labels[i]), c.admits[i]) << c.pattern << " vs \"" << labels[i] << "\"";
  }
}

// A pattern or address that does not parse is recorded as a failure as well as answered with
// false. A row expecting a refusal therefore cannot pass merely because its address was malformed.
bool admits(const char* pattern, const char* address) {
  const auto p = webshell::UrlPattern::parse(pattern);
  EXPECT_TRUE(p) << pattern;
  const auto page = webshell::Url::parse(address);
  EXPECT_TRUE(page) << address;
  return p && page && p->matches(*page);
}

TEST(UrlPattern, ExactHostMatchesParsedComponents) {
  const struct {
    const char* address;
    bool admitted;
  } cases[] = {
      {"https://app.quarn.example/", true},
      {"https://app.quarn.example", true},
      {"https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11#top", true},
      {"https://app.quarn.example:443/app/velmo", true},  // the default port, written out
      {"https://APP.QUARN.EXAMPLE/app/velmo", true},      // hosts are lower-cased by parsing
      {"https://app%2Equarn.example/", true},             // and percent-decoded
      {"https://other.test@app.quarn.example/", true},    // user information is not the host
      {"https://user:pw@app.quarn.example/", true},
      {"https://app.quarn.example:8443/app/velmo", false},
      {"https://app.quarn.example:80/", false},
      {"http://app.quarn.example/", false},
      {"wss://app.quarn.example/", false},
      {"ftp://app.quarn.example/", false},
      {"file:///app.quarn.example/", false},
      {"https://app.quarn.example./", false},             // a trailing dot is another host
      {"https://app.quarn.example@other.test/", false},
      {"https://app.quarn.example.other.test/", false},
      {"https://xapp.quarn.example/", false},
      {"https://www.app.quarn.example/", false},
      {"https://quarn.example/", false},
      {"https://xn--pp-8cd.quarn.example/", false},       // a look-alike in punycode
      {"https://\u0430pp.quarn.example/", false},          // ... and as typed (Cyrillic a)
      {"https://127.0.0.1/", false},
      {"webshell://localhost/index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admits("https://app.quarn.example", c.address), c.admitted) << c.address;
}

// The star stands for one or more whole labels in front of the dot. "evilquarn.example" ends with
// the right letters but has no dot before "quarn", so it is refused. Scheme and port stay as
// strict as for an exact host.
TEST(UrlPattern, AnySubdomainButNotTheBareDomain) {
  const struct {
    const char* address;
    bool admitted;
  } cases[] = {
      {"https://www.quarn.example/", true},
      {"https://app.quarn.example/x?y#z", true},
      {"https://a.b.c.quarn.example/", true},             // any depth
      {"https://WWW.Quarn.Example/", true},
      {"https://xn--pp-8cd.quarn.example/", true},        // still a subdomain
      {"https://\u0430pp.quarn.example/", true},
      {"https://quarn.example/", false},
      {"https://www.quarn.example./", false},
      {"https://evilquarn.example/", false},
      {"https://www.quarn.example.other.test/", false},
      {"https://www.quarn.example:8443/", false},
      {"http://www.quarn.example/", false},
      {"https://quarn.example@www.other.test/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admits("https://*.quarn.example", c.address), c.admitted) << c.address;
}

// A pattern that is refused yields no value, so it can never become a grant. A lone trailing slash
// is accepted, but a longer path, a query, user information or a port is not, even the default
// 443. The star is accepted only as the complete first label with a host after it.
TEST(UrlPattern, PatternsNameASchemeAndAHostOnly) {
  for (const char* good : {"https://app.quarn.example", "https://app.quarn.example/", "HTTPS://App.Quarn.Example",
                           "https://*.quarn.example"}) {
    const auto p = webshell::UrlPattern::parse(good);
    ASSERT_TRUE(p) << good;
    // source() returns the text as it was written, with its capitals and trailing slash, although
    // matching ignores the case of scheme and host.
    EXPECT_EQ(p->source(), good);
  }
  EXPECT_TRUE(admits("HTTPS://App.Quarn.Example", "https://app.quarn.example/"));
  for (const char* bad : {"app.quarn.example", "://app.quarn.example", "https://", "https://app.quarn.example:443",
                          "https://u@app.quarn.example", "https://app.quarn.example/path", "https://app.quarn.example?q",
                          "https://*", "https://*.", "https://a*.quarn.example", "https://*.*.quarn.example"})
    EXPECT_FALSE(webshell::UrlPattern::parse(bad)) << bad;
}

TEST(LocalPages, OnlyTheLayersOwnOrigin) {
  EXPECT_TRUE(webshell::is_local_page(*webshell::Url::parse("webshell://localhost/index.html")));
  EXPECT_TRUE(webshell::is_local_page(*webshell::Url::parse("webshell://localhost/")));
  for (const char* address : {"webshell://ipc/", "webshell://localhost.other/", "https://localhost/index.html",
                              "http://localhost/", "file:///index.html"})
    EXPECT_FALSE(webshell::is_local_page(*webshell::Url::parse(address))) << address;
}

}  // namespace
