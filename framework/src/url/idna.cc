// Domain to ASCII: UTS #46 processing with the URL Standard's settings (non-transitional,
// CheckHyphens off, CheckBidi and CheckJoiners on, VerifyDnsLength off unless strict).
//
// libidn2 holds the UTS #46 mapping table, but its own label checks are those of IDNA2008
// (symbols refused, hyphens and lengths checked, no way to turn that off in non-transitional
// mode). So libidn2 maps code points one by one, in transitional mode, where it applies only
// the UTS #46 table, and the rules that differ between the modes or that the URL Standard
// sets differently are applied here, with ICU's character properties.
#include <idn2.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "url/url_internal.h"
#include "webshell/url.h"

namespace webshell {
namespace {

using base::append_utf8;
using url_detail::punycode_decode;
using url_detail::punycode_encode;

// The non-transitional deviations keep their own value; transitional mode would map them.
bool is_deviation(char32_t c) { return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D; }

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// The UTS #46 mapping of single code points, with the answers kept for one domain.
class Mapper {
 public:
  explicit Mapper(bool std3) : std3_(std3) {}

  // The mapped text of `c`, or nullopt when `c` is disallowed.
  const std::optional<std::u32string>& map(char32_t c) {
    auto found = cache_.find(c);
    if (found != cache_.end()) return found->second;
    return cache_.emplace(c, compute(c)).first->second;
  }

  // Valid (or a deviation): the code point maps to itself.
  bool is_valid(char32_t c) {
    const auto& m = map(c);
    return m && m->size() == 1 && (*m)[0] == c;
  }

 private:
  std::optional<std::u32string> compute(char32_t c) const {
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') return std::u32string(1, c + 0x20);
      if (!std3_) return std::u32string(1, c);
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.') return std::u32string(1, c);
      return std::nullopt;
    }
    if (is_deviation(c)) return std::u32string(1, c);
    return map_with_libidn2(c);
  }

  // libidn2 maps "0<c>0": the digits keep the probe from failing label checks that concern
  // the label's edges (leading combining mark, hyphens), and nothing composes with them.
  std::optional<std::u32string> map_with_libidn2(char32_t c) const {
    std::string probe = "0";
    append_utf8(probe, c);
    probe += '0';
    uint8_t* raw = nullptr;
    const int flags = IDN2_TRANSITIONAL | (std3_ ? IDN2_USE_STD3_ASCII_RULES : 0);
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(probe.c_str()), &raw, flags);
    const std::unique_ptr<uint8_t, decltype([](uint8_t* p) { idn2_free(p); })> out(raw);
    if (rc != IDN2_OK) return std::nullopt;
    const std::string_view ascii(reinterpret_cast<const char*>(out.get()));
    std::u32string mapped;
    bool ok = true;
    std::size_t start = 0;
    while (ok) {
      const auto dot = ascii.find('.', start);
      const std::string_view label = ascii.substr(start, dot == std::string_view::npos ? dot : dot - start);
      if (start > 0) mapped += U'.';
      if (label.size() >= 4 && label.substr(0, 4) == "xn--") {
        auto decoded = punycode_decode(label.substr(4));
        if (decoded) mapped += *decoded;
        else ok = false;
      } else {
        for (char ch : label) mapped += static_cast<char32_t>(static_cast<unsigned char>(ch));
      }
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (!ok || mapped.size() < 2 || mapped.front() != U'0' || mapped.back() != U'0') return std::nullopt;
    return mapped.substr(1, mapped.size() - 2);
  }

  bool std3_;
  std::unordered_map<char32_t, std::optional<std::u32string>> cache_;
};

// NFC through ICU (UTF-16 in between). nullopt only if ICU is unusable.
std::optional<std::u32string> nfc(std::u32string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFCInstance(&err);
  if (U_FAILURE(err)) return std::nullopt;
  std::vector<UChar> utf16;
  utf16.reserve(s.size());
  for (char32_t c : s) {
    if (c >= 0x10000) {
      utf16.push_back(static_cast<UChar>(0xD7C0 + (c >> 10)));
      utf16.push_back(static_cast<UChar>(0xDC00 | (c & 0x3FF)));
    } else {
      utf16.push_back(static_cast<UChar>(c));
    }
  }
  const auto length = static_cast<int32_t>(utf16.size());
  if (unorm2_isNormalized(normalizer, utf16.data(), length, &err) && U_SUCCESS(err)) return std::u32string(s);
  err = U_ZERO_ERROR;
  std::vector<UChar> normalized(utf16.size() + 16);
  int32_t n = unorm2_normalize(normalizer, utf16.data(), length, normalized.data(),
                               static_cast<int32_t>(normalized.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    normalized.resize(static_cast<std::size_t>(n));
    n = unorm2_normalize(normalizer, utf16.data(), length, normalized.data(), n, &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  std::u32string out;
  out.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const char32_t u = normalized[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (normalized[i + 1] - 0xDC00));
      ++i;
    } else {
      out += u;
    }
  }
  return out;
}

bool is_mark(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

bool is_virama(char32_t c) { return u_getCombiningClass(static_cast<UChar32>(c)) == 9; }

int joining_type(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE); }

// The ContextJ rules for ZERO WIDTH NON-JOINER and ZERO WIDTH JOINER. The nearest
// non-transparent neighbours are found up front so that runs of joiners stay linear.
bool joiners_allowed(std::u32string_view label) {
  if (label.find_first_of(U"\u200C\u200D") == std::u32string_view::npos) return true;
  const std::size_t n = label.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> left(n, kNone), right(n, kNone);
  std::size_t last = kNone;
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = last;
    if (joining_type(label[i]) != U_JT_TRANSPARENT) last = i;
  }
  last = kNone;
  for (std::size_t i = n; i-- > 0;) {
    right[i] = last;
    if (joining_type(label[i]) != U_JT_TRANSPARENT) last = i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = label[i];
    if (c != 0x200C && c != 0x200D) continue;
    if (i > 0 && is_virama(label[i - 1])) continue;
    if (c == 0x200D) return false;
    if (left[i] == kNone || right[i] == kNone) return false;
    const int before = joining_type(label[left[i]]), after = joining_type(label[right[i]]);
    if (before != U_JT_LEFT_JOINING && before != U_JT_DUAL_JOINING) return false;
    if (after != U_JT_RIGHT_JOINING && after != U_JT_DUAL_JOINING) return false;
  }
  return true;
}

int bidi_class(char32_t c) { return u_charDirection(static_cast<UChar32>(c)); }

bool is_rtl_or_arabic_number(char32_t c) {
  const int d = bidi_class(c);
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
}

// The six conditions of the Bidi rule (RFC 5893, section 2) for one non-empty label.
bool satisfies_bidi_rule(std::u32string_view label) {
  const int first = bidi_class(label.front());
  std::size_t end = label.size();
  while (end > 0 && bidi_class(label[end - 1]) == U_DIR_NON_SPACING_MARK) --end;
  if (end == 0) return false;
  const int last = bidi_class(label[end - 1]);
  if (first == U_RIGHT_TO_LEFT || first == U_RIGHT_TO_LEFT_ARABIC) {
    bool has_en = false, has_an = false;
    for (char32_t c : label) {
      switch (bidi_class(c)) {
        case U_EUROPEAN_NUMBER: has_en = true; break;
        case U_ARABIC_NUMBER: has_an = true; break;
        case U_RIGHT_TO_LEFT: case U_RIGHT_TO_LEFT_ARABIC: case U_EUROPEAN_NUMBER_SEPARATOR:
        case U_COMMON_NUMBER_SEPARATOR: case U_EUROPEAN_NUMBER_TERMINATOR: case U_OTHER_NEUTRAL:
        case U_BOUNDARY_NEUTRAL: case U_DIR_NON_SPACING_MARK:
          break;
        default:
          return false;
      }
    }
    if (has_en && has_an) return false;
    return last == U_RIGHT_TO_LEFT || last == U_RIGHT_TO_LEFT_ARABIC || last == U_EUROPEAN_NUMBER ||
           last == U_ARABIC_NUMBER;
  }
  if (first != U_LEFT_TO_RIGHT) return false;
  for (char32_t c : label) {
    switch (bidi_class(c)) {
      case U_LEFT_TO_RIGHT: case U_EUROPEAN_NUMBER: case U_EUROPEAN_NUMBER_SEPARATOR:
      case U_COMMON_NUMBER_SEPARATOR: case U_EUROPEAN_NUMBER_TERMINATOR: case U_OTHER_NEUTRAL:
      case U_BOUNDARY_NEUTRAL: case U_DIR_NON_SPACING_MARK:
        break;
      default:
        return false;
    }
  }
  return last == U_LEFT_TO_RIGHT || last == U_EUROPEAN_NUMBER;
}

// The validity criteria of one label (the Bidi rule aside, which depends on the whole
// domain). `decoded` labels came from Punycode and so were not mapped: their code points must
// already be valid and in NFC.
bool label_is_valid(std::u32string_view label, bool decoded, Mapper& mapper) {
  if (label.empty()) return true;
  if (decoded) {
    const auto normalized = nfc(label);
    if (!normalized || *normalized != label) return false;
  }
  // Mapped labels are valid by construction, except where normalisation composed something.
  for (char32_t c : label)
    if (c == U'.' || !mapper.is_valid(c)) return false;
  // CheckHyphens is off, but a label that still reads as Punycode after decoding is refused.
  if (label.size() >= 4 && label.substr(0, 4) == U"xn--") return false;
  if (is_mark(label.front())) return false;
  return joiners_allowed(label);
}

Result<std::string> uts46_to_ascii(std::u32string_view domain, bool strict) {
  Mapper mapper(strict);
  std::u32string mapped;
  mapped.reserve(domain.size());
  for (char32_t c : domain) {
    const auto& m = mapper.map(c);
    if (!m) return fail("disallowed code point");
    mapped += *m;
  }
  auto normalized = nfc(mapped);
  if (!normalized) return fail("normalisation failed");

  std::vector<std::u32string> labels;
  std::size_t start = 0;
  while (true) {
    const auto dot = normalized->find(U'.', start);
    labels.emplace_back(normalized->substr(start, dot == std::u32string::npos ? dot : dot - start));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }

  bool bidi_domain = false;
  for (auto& label : labels) {
    bool decoded = false;
    if (label.size() >= 4 && label.substr(0, 4) == U"xn--") {
      if (!is_ascii(label)) return fail("non-ASCII Punycode label");
      std::string encoded;
      for (std::size_t i = 4; i < label.size(); ++i) encoded += static_cast<char>(label[i]);
      auto unicode = punycode_decode(encoded);
      if (!unicode) return fail("invalid Punycode");
      if (unicode->empty() || is_ascii(*unicode)) return fail("Punycode label without non-ASCII");
      label = std::move(*unicode);
      decoded = true;
    }
    if (!label_is_valid(label, decoded, mapper)) return fail("invalid label");
    if (!bidi_domain) bidi_domain = std::any_of(label.begin(), label.end(), is_rtl_or_arabic_number);
  }
  if (bidi_domain)
    for (const auto& label : labels)
      if (!label.empty() && !satisfies_bidi_rule(label)) return fail("Bidi rule");

  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += '.';
    if (is_ascii(labels[i])) {
      for (char32_t c : labels[i]) out += static_cast<char>(c);
    } else {
      auto encoded = punycode_encode(labels[i]);
      if (!encoded) return fail("Punycode overflow");
      out += "xn--";
      out += *encoded;
    }
  }

  if (strict) {
    // DNS lengths: the root label (a trailing dot) does not count.
    std::string_view name = out;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return fail("domain length");
    std::size_t label_start = 0;
    while (true) {
      const auto dot = name.find('.', label_start);
      const std::size_t len = (dot == std::string_view::npos ? name.size() : dot) - label_start;
      if (len == 0 || len > 63) return fail("label length");
      if (dot == std::string_view::npos) break;
      label_start = dot + 1;
    }
  }
  return out;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // All-ASCII domains without Punycode labels map to their lower-case form.
  bool ascii = true, punycode = false;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) ascii = false;
    if ((i == 0 || domain[i - 1] == '.') && i + 4 <= domain.size() && (domain[i] | 0x20) == 'x' &&
        (domain[i + 1] | 0x20) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-')
      punycode = true;
  }
  if (!be_strict && ascii && !punycode) {
    std::string out(domain);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    return out;
  }
  auto result = uts46_to_ascii(base::utf8_to_utf32(domain), be_strict);
  if (!result) return result;
  if (result->empty()) return fail("empty host");
  return result;
}

}  // namespace webshell
