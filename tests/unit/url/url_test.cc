// The URL behaviour the shell's host and scheme checks rely on, and inputs that must not make
// the parser slow or crash.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "webshell/url.h"

namespace {

using webshell::Url;

struct HostCase {
  const char* input;
  const char* href;
  const char* host;
  std::optional<std::uint16_t> port;
};

TEST(Url, NormalisesWhatTheHostChecksCompare) {
  const HostCase cases[] = {
      {"https://App.QUARN.Example/x", "https://app.quarn.example/x", "app.quarn.example", std::nullopt},
      {"HTTPS://App.Quarn.Example:443/x", "https://app.quarn.example/x", "app.quarn.example", std::nullopt},
      {"https://app.quarn.example:8443/", "https://app.quarn.example:8443/", "app.quarn.example", 8443},
      {"http://app.quarn.example:443/", "http://app.quarn.example:443/", "app.quarn.example", 443},
      {"https://app.quarn.example./", "https://app.quarn.example./", "app.quarn.example.", std::nullopt},
      {"https://\xC3\x9C" "BER.example", "https://xn--ber-goa.example/", "xn--ber-goa.example", std::nullopt},
      {"https://xn--BER-goa.example/", "https://xn--ber-goa.example/", "xn--ber-goa.example", std::nullopt},
      {"https://app%2Equarn.example/", "https://app.quarn.example/", "app.quarn.example", std::nullopt},
      {"https://app\xEF\xBD\xA1quarn.example/", "https://app.quarn.example/", "app.quarn.example", std::nullopt},
      {"https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1", std::nullopt},
      {"https://2130706433/", "https://127.0.0.1/", "127.0.0.1", std::nullopt},
      {"https://0177.0.0.1/", "https://127.0.0.1/", "127.0.0.1", std::nullopt},
      {"https://[0:0::FFFF:127.0.0.1]:8443/", "https://[::ffff:7f00:1]:8443/", "[::ffff:7f00:1]", 8443},
      {" https://app.quarn.example\t/a\nb ", "https://app.quarn.example/ab", "app.quarn.example", std::nullopt},
      {"https:\\\\app.quarn.example\\a\\..\\b", "https://app.quarn.example/b", "app.quarn.example", std::nullopt},
      {"https://app.quarn.example/%2e/a/%2E%2e/b", "https://app.quarn.example/b", "app.quarn.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->host(), std::optional<std::string_view>(c.host));
    EXPECT_EQ(url->port(), c.port);
  }
}

TEST(Url, KeepsUserInformationApartFromTheHost) {
  auto url = Url::parse("https://app.quarn.example:pw%@evil.example:8443/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username(), "app.quarn.example");
  EXPECT_EQ(url->password(), "pw%");
  EXPECT_EQ(url->host(), std::optional<std::string_view>("evil.example"));
  EXPECT_EQ(url->href(), "https://app.quarn.example:pw%@evil.example:8443/");

  auto encoded = Url::parse("https://us er:p@ss:w\xC3\xB6rd@app.quarn.example/");
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(encoded->username(), "us%20er");
  EXPECT_EQ(encoded->password(), "p%40ss%3Aw%C3%B6rd");
  EXPECT_EQ(encoded->host(), std::optional<std::string_view>("app.quarn.example"));

  auto empty = Url::parse("https://:@app.quarn.example/");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->href(), "https://app.quarn.example/");
}

TEST(Url, SplitsPathQueryAndFragment) {
  auto url = Url::parse("https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->path(), "/app/velmo");
  EXPECT_EQ(url->query(), std::optional<std::string_view>("standalone=1&sv=1.2.0.11"));
  EXPECT_EQ(url->fragment(), std::optional<std::string_view>("top"));
  EXPECT_EQ(url->search(), "?standalone=1&sv=1.2.0.11");
  EXPECT_EQ(url->hash(), "#top");

  auto bare = Url::parse("https://app.quarn.example?#");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->query(), std::optional<std::string_view>(""));
  EXPECT_EQ(bare->fragment(), std::optional<std::string_view>(""));
  EXPECT_EQ(bare->search(), "");
  EXPECT_EQ(bare->hash(), "");

  auto opaque = Url::parse("mailto:Someone@Example.org?subject=x");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->is_special());
  EXPECT_EQ(opaque->host(), std::nullopt);
  EXPECT_EQ(opaque->path(), "Someone@Example.org");

  auto empty_host = Url::parse("file:///etc/hosts");
  ASSERT_TRUE(empty_host.has_value());
  EXPECT_EQ(empty_host->host(), std::optional<std::string_view>(""));
}

// Spaces in an opaque path are kept; the one right before the query or fragment is written
// "%20", so that the path still reads the same once the query or fragment is dropped.
TEST(Url, KeepsSpacesOfAnOpaquePath) {
  struct Case {
    const char* input;
    const char* href;
    const char* path;
  };
  const Case cases[] = {
      {"sc:opaque  ?hi", "sc:opaque %20?hi", "opaque %20"},
      {"sc:opaque  #hi", "sc:opaque %20#hi", "opaque %20"},
      {"sc:opaque \t \n?hi", "sc:opaque %20?hi", "opaque %20"},  // tabs and newlines go first
      {"sc:a b ?q #f", "sc:a b%20?q%20#f", "a b%20"},             // only the path's last space
      {"data:text/html,a b c", "data:text/html,a b c", "text/html,a b c"},
      {"sc:opaque   ", "sc:opaque", "opaque"},                   // the input's end is trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_TRUE(url->has_opaque_path());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->path(), c.path);
  }

  auto base = Url::parse("sc:opaque  ?q");
  ASSERT_TRUE(base.has_value());
  auto relative = Url::parse("#f", &*base);
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->href(), "sc:opaque %20?q#f");
}

TEST(Url, ResolvesAgainstABase) {
  auto base = Url::parse("https://app.quarn.example/app/velmo?standalone=1");
  ASSERT_TRUE(base.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"settings", "https://app.quarn.example/app/settings"},
      {"../../../x", "https://app.quarn.example/x"},
      {"?q", "https://app.quarn.example/app/velmo?q"},
      {"#f", "https://app.quarn.example/app/velmo?standalone=1#f"},
      {"//other.example/", "https://other.example/"},
      {"http:x", "http://x/"},
      {"https:x", "https://app.quarn.example/app/x"},
  };
  for (const auto& [input, href] : cases) {
    auto url = Url::parse(input, &*base);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  const char* cases[] = {
      "app/velmo",                          // a bare path needs a base
      "/app/velmo",
      "",
      "https://",                           // no host
      "https://user@/x",
      "https://app.quarn.example:65536/",   // port out of range
      "https://app.quarn.example:80a/",
      "https://exa mple.org/",              // forbidden host code point
      "https://exa%20mple.org/",            // ... also when percent-encoded
      "https://app.quarn.example%2F.evil/",
      "https://1.2.3.4.5/",                 // ends in a number, so IPv4, with five parts
      "https://256.0.0.1/",
      "https://4294967296/",
      "https://0x100000000/",
      "https://[::1/",
      "https://[1:2:3:4:5:6:7:8:9]/",
      "https://xn--a.example/",             // Punycode that decodes to nothing valid
      "https://a\xE2\x80\x8D" "b.example/", // ZERO WIDTH JOINER outside its context
      "https://\xC2\xAD/",                  // soft hyphen only: the host maps to nothing
      "https://\xFF\xFE/",                  // ill-formed UTF-8 becomes U+FFFD, which is disallowed
  };
  for (const char* input : cases) {
    auto url = Url::parse(input);
    EXPECT_FALSE(url.has_value()) << input << " -> " << (url ? url->href() : "");
    if (!url) {
      EXPECT_FALSE(url.error().message.empty()) << input;
    }
  }
}

TEST(Url, SerialisesOrigins) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://App.Quarn.Example:443/x", "https://app.quarn.example"},
      {"https://app.quarn.example:8443/x", "https://app.quarn.example:8443"},
      {"http://app.quarn.example/x", "http://app.quarn.example"},
      {"file:///home/user/index.html", "null"},
      {"blob:https://app.quarn.example:8443/1b2c", "https://app.quarn.example:8443"},
      {"blob:ftp://app.quarn.example/1b2c", "null"},
      {"blob:blob:https://app.quarn.example/", "null"},
      {"quarn-app://localhost/index.html", "null"},
      {"data:text/html,x", "null"},
  };
  for (const auto& [input, origin] : cases) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->origin(), origin) << input;
  }
}

TEST(DomainToAscii, MapsAndChecksLabels) {
  const std::pair<const char*, const char*> valid[] = {
      {"App.Quarn.Example", "app.quarn.example"},
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},              // non-transitional: sharp s is kept
      {"\xE2\x98\x95.example", "xn--53h.example"},     // symbols are valid in URLs
      {"-leading.trailing-.ab--cd", "-leading.trailing-.ab--cd"},
      {"a.b..-q--\xC3\xA4-.e", "a.b..xn---q----jra.e"},  // hyphens are not checked
      {"a.b..c", "a.b..c"},
  };
  for (const auto& [input, output] : valid) {
    auto result = webshell::domain_to_ascii(input);
    ASSERT_TRUE(result.has_value()) << input;
    EXPECT_EQ(*result, output);
  }
  EXPECT_FALSE(webshell::domain_to_ascii("xn--zca.xn--").has_value());      // empty Punycode label
  EXPECT_FALSE(webshell::domain_to_ascii("xn--ab-.example").has_value());   // decodes to ASCII only
  EXPECT_FALSE(webshell::domain_to_ascii("\xD7\x90" "a.example").has_value());  // Bidi: L in an RTL label
  EXPECT_FALSE(webshell::domain_to_ascii("1.\xD7\x90").has_value());            // Bidi: label starts with EN
}

TEST(DomainToAscii, StrictModeAppliesStd3AndLengths) {
  EXPECT_TRUE(webshell::domain_to_ascii("a_b.example").has_value());
  EXPECT_FALSE(webshell::domain_to_ascii("a_b.example", true).has_value());
  EXPECT_TRUE(webshell::domain_to_ascii(std::string(64, 'a') + ".example").has_value());
  EXPECT_FALSE(webshell::domain_to_ascii(std::string(64, 'a') + ".example", true).has_value());
  auto ok = webshell::domain_to_ascii("App.Example.", true);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "app.example.");
}

// Inputs far larger than any real URL, with the shapes that make naive parsers quadratic.
// Each must finish quickly and give its exact answer.
TEST(Url, HandlesHugeInputsInLinearishTime) {
  const auto started = std::chrono::steady_clock::now();

  std::string many_at = "https://" + std::string(100000, '@') + "host/";
  auto at = Url::parse(many_at);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->host(), std::optional<std::string_view>("host"));
  EXPECT_EQ(at->username().size(), 3 * (100000 - 1));

  std::string dots = "https://h/";
  for (int i = 0; i < 50000; ++i) dots += "a/../";
  auto dotted = Url::parse(dots);
  ASSERT_TRUE(dotted.has_value());
  EXPECT_EQ(dotted->path(), "/");

  auto number = Url::parse("https://0x" + std::string(100000, '0') + "7f.1/");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->host(), std::optional<std::string_view>("127.0.0.1"));
  EXPECT_FALSE(Url::parse("https://1" + std::string(100000, '0') + "/").has_value());

  // One label of 40000 code points, 20000 of them distinct CJK ideographs: Punycode out and
  // back gives the same label.
  std::string label;
  for (char32_t c = 0x4E00; c < 0x4E00 + 20000; ++c) {
    label += static_cast<char>(0xE0 | (c >> 12));
    label += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    label += static_cast<char>(0x80 | (c & 0x3F));
    label += static_cast<char>('a' + c % 26);
  }
  auto encoded = webshell::domain_to_ascii(label);
  ASSERT_TRUE(encoded.has_value());
  ASSERT_TRUE(encoded->starts_with("xn--"));
  auto again = webshell::domain_to_ascii(*encoded);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *encoded);
  EXPECT_FALSE(webshell::domain_to_ascii("xn--" + std::string(100000, 'z')).has_value());  // overflows

  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 20.0);
}

}  // namespace
