// The public URL conformance data (web-platform-tests), read at run time from
// $URL_TESTDATA / $URL_TESTDATA_PREVIOUS / $IDNA_TESTDATA or the shared data folder next to
// the source tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "webshell/url.h"

namespace {

using nlohmann::json;
using webshell::Url;

std::string data_path(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

int hex4(const std::string& s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The data holds JavaScript strings, which may carry unpaired surrogates; a page's URL parser
// sees those as U+FFFD. The JSON reader refuses them, so they are rewritten first.
std::string replace_unpaired_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const int v = hex4(text, i);
    if (v >= 0xD800 && v <= 0xDBFF) {
      const int low = hex4(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 2);  // any escape, so that "\\u" is not read as "\u"
      i += 2;
    }
  }
  return out;
}

std::optional<json> load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(replace_unpaired_surrogates(text.str()));
}

// What our parser makes of one case, in the data's terms; a failure has only `failure`.
json describe(const std::string& input, const json& base_text) {
  std::optional<Url> base;
  if (base_text.is_string()) {
    auto parsed = Url::parse(base_text.get<std::string>());
    if (!parsed) return {{"failure", true}};
    base = std::move(*parsed);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return {{"failure", true}};
  return {{"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
          {"username", url->username()}, {"password", url->password()}, {"host", url->host_with_port()},
          {"hostname", url->hostname()}, {"port", url->port_text()},    {"pathname", std::string(url->path())},
          {"search", url->search()},     {"hash", url->hash()}};
}

// Empty when `actual` matches the case; otherwise the differing fields.
std::string mismatch(const json& expected, const json& actual) {
  if (expected.value("failure", false)) return actual.contains("failure") ? "" : "parsed as " + actual["href"].dump();
  if (actual.contains("failure")) return "failed, expected " + expected["href"].dump();
  std::string out;
  for (const char* field : {"href", "origin", "protocol", "username", "password", "host", "hostname", "port",
                            "pathname", "search", "hash"}) {
    if (!expected.contains(field)) continue;  // origin is left out where it is not defined
    if (expected[field] != actual[field])
      out += std::string(field) + ": " + actual[field].dump() + " != " + expected[field].dump() + "; ";
  }
  return out;
}

std::string file_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string case_key(const json& entry) {
  return entry["input"].dump() + " against " + entry.value("base", json()).dump();
}

// Counts one case as passed, or reports it and counts it as failed.
void judge(const json& entry, int& passed, int& failed) {
  const std::string diff = mismatch(entry, describe(entry["input"].get<std::string>(), entry.value("base", json())));
  if (diff.empty()) {
    ++passed;
  } else {
    ++failed;
    ADD_FAILURE() << case_key(entry) << ": " << diff;
  }
}

// Inputs of the URL test data that we parse as the webview does, not as the data says: the
// data keeps their "xn--" label as it is, as the newest UTS #46 revision has it, while our
// domain to ASCII and the webview's (ICU 72) refuse the host. The labels are "xn--" with
// nothing after it, and Punycode that decodes to enclosed CJK compatibility characters
// (U+3253 ...), which are mapped and so may not stand in a decoded label.
struct ExpectedDifference {
  const char* input;
  const char* why;
};
constexpr const char* kNewerUts46 = "\"xn--\" label kept under the newest UTS #46 revision";
constexpr ExpectedDifference kExpectedDifferences[] = {
    {"http://a.b.c.xn--pokxncvks", kNewerUts46},  {"http://10.0.0.xn--pokxncvks", kNewerUts46},
    {"http://a.b.c.XN--pokxncvks", kNewerUts46},  {"http://a.b.c.Xn--pokxncvks", kNewerUts46},
    {"http://10.0.0.XN--pokxncvks", kNewerUts46}, {"http://10.0.0.xN--pokxncvks", kNewerUts46},
    {"file://xn--/p", kNewerUts46},               {"https://xn--/", kNewerUts46},
};

const ExpectedDifference* expected_difference(const json& entry) {
  if (!entry.value("base", json()).is_null()) return nullptr;
  for (const auto& d : kExpectedDifferences)
    if (entry["input"] == d.input) return &d;
  return nullptr;
}

TEST(UrlConformance, EveryCaseOfTheUrlTestData) {
  const std::string path = data_path("URL_TESTDATA", URL_TESTDATA_DEFAULT);
  const auto data = load(path);
  if (!data) {
    std::cout << "URL test data not found at " << path << "\n";
    GTEST_SKIP() << "no URL test data at " << path;
  }
  int passed = 0, failed = 0, differing = 0;
  std::set<std::string> listed_and_seen;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;  // comments
    const std::string input = entry["input"].get<std::string>();
    if (const auto* known = expected_difference(entry)) {
      // Whatever the data says, these must stay refused, and at the host.
      listed_and_seen.insert(input);
      const auto url = Url::parse(input);
      EXPECT_FALSE(url.has_value()) << json(input).dump() << " parsed as " << url->href();
      if (!url) {
        EXPECT_EQ(url.error().message, "domain-to-ASCII") << json(input).dump();
      }
      if (!entry.value("failure", false)) {
        ++differing;
        std::cout << "  expected difference: " << json(input).dump() << " (" << known->why << ")\n";
        continue;
      }
    }
    judge(entry, passed, failed);
  }
  for (const auto& d : kExpectedDifferences)
    EXPECT_TRUE(listed_and_seen.contains(d.input))
        << "expected difference " << json(d.input).dump() << " is not in " << path;
  std::cout << file_name(path) << ": " << passed << " passed, " << failed << " failed, " << differing
            << " expected differences\n";
  EXPECT_GT(passed, 0);
  EXPECT_EQ(failed, 0);
}

// The previous copy of the data still holds, except where the newer copy expects something
// else for the same input and base: those cases are judged by the newer copy alone.
TEST(UrlConformance, ThePreviousUrlTestDataWhereTheNewerAgrees) {
  const std::string path = data_path("URL_TESTDATA_PREVIOUS", URL_TESTDATA_PREVIOUS_DEFAULT);
  const std::string newer_path = data_path("URL_TESTDATA", URL_TESTDATA_DEFAULT);
  const auto data = load(path);
  const auto newer = load(newer_path);
  if (!data || !newer) {
    std::cout << "URL test data not found at " << path << " or " << newer_path << "\n";
    GTEST_SKIP() << "no URL test data at " << path << " or " << newer_path;
  }
  std::map<std::string, json> newer_cases;
  for (const auto& entry : *newer)
    if (entry.is_object()) newer_cases.emplace(case_key(entry), entry);
  int passed = 0, failed = 0, superseded = 0;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;
    const auto found = newer_cases.find(case_key(entry));
    if (found != newer_cases.end() && found->second != entry) {
      ++superseded;
      std::cout << "  changed in " << file_name(newer_path) << ": " << case_key(entry) << "\n";
      continue;
    }
    judge(entry, passed, failed);
  }
  std::cout << file_name(path) << ": " << passed << " passed, " << failed << " failed, " << superseded
            << " left to " << file_name(newer_path) << "\n";
  EXPECT_GT(passed, 0);
  EXPECT_EQ(failed, 0);
}

// Cases of IdnaTestV2.json that fail because libidn2 2.3.3's mapping table predates the one
// the data was made with (UTS #46 15.1 and 16.0), measured at 71: Georgian capital letters
// (U+10A0..U+10C5), U+04C0, U+2132, U+2183 and some CJK compatibility ideographs
// (U+2F868...) that became mapped; Hangul fillers, U+17B4 and musical formatting symbols that
// became ignored; U+1E9E that maps to "ss" instead of U+00DF. The webview's own IDNA tables
// (ICU 72, Unicode 15.0) predate these changes too. The figure may only go down.
constexpr int kIdnaKnownFailures = 71;

TEST(UrlConformance, DomainToAsciiOfTheIdnaTestData) {
  const std::string path = data_path("IDNA_TESTDATA", IDNA_TESTDATA_DEFAULT);
  const auto data = load(path);
  if (!data) {
    std::cout << "IDNA test data not found at " << path << "\n";
    GTEST_SKIP() << "no IDNA test data at " << path;
  }
  int passed = 0, failed = 0;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    const auto result = webshell::domain_to_ascii(input);
    const bool ok = entry["output"].is_null() ? !result.has_value()
                                              : result.has_value() && *result == entry["output"].get<std::string>();
    if (ok) {
      ++passed;
    } else {
      ++failed;
      std::cout << "  IDNA mismatch: " << json(input).dump() << " -> "
                << (result ? json(*result).dump() : "failure") << ", expected " << entry["output"].dump() << "\n";
    }
  }
  std::cout << "IdnaTestV2.json: " << passed << " passed, " << failed << " failed\n";
  EXPECT_GT(passed, 0);
  EXPECT_LE(failed, kIdnaKnownFailures);
}

}  // namespace
