// Punycode (RFC 3492). The textbook algorithms are quadratic in the label length (a scan of
// the label per distinct code point, an insertion into the middle per decoded code point);
// labels have no length limit in URLs, so both directions use a Fenwick tree instead.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "url/url_internal.h"

namespace webshell::url_detail {
namespace {

constexpr std::uint64_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint64_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint64_t kMaxInt = 0xFFFFFFFF;

std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

// Counts over positions 0..n-1.
class Fenwick {
 public:
  explicit Fenwick(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t pos, int delta) {
    for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  // Sum over positions [0, end).
  std::uint64_t prefix(std::size_t end) const {
    std::int64_t sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return static_cast<std::uint64_t>(sum);
  }
  // The position of the k-th (1-based) counted position; requires 1 <= k <= total.
  std::size_t kth(std::uint64_t k) const {
    std::size_t pos = 0, step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (pos + step < tree_.size() && static_cast<std::uint64_t>(tree_[pos + step]) < k) {
        pos += step;
        k -= static_cast<std::uint64_t>(tree_[pos]);
      }
    }
    return pos;  // 0-based: the position after the last skipped block
  }

 private:
  std::vector<std::int64_t> tree_;
};

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  std::vector<std::pair<char32_t, std::size_t>> pending;  // non-basic code points by value
  Fenwick handled(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] < kInitialN) {
      out += static_cast<char>(input[i]);
      handled.add(i, 1);
    } else {
      pending.emplace_back(input[i], i);
    }
  }
  std::uint64_t h = out.size();
  const std::uint64_t b = h;
  if (b > 0) out += '-';
  std::sort(pending.begin(), pending.end());

  std::uint64_t n = kInitialN, delta = 0, bias = kInitialBias;
  std::size_t next = 0;
  while (next < pending.size()) {
    const std::uint64_t m = pending[next].first;
    if (m - n > (kMaxInt - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    std::size_t from = 0;  // scan position: code points below n before it are counted
    std::size_t group_end = next;
    for (; group_end < pending.size() && pending[group_end].first == m; ++group_end) {
      const std::size_t pos = pending[group_end].second;
      delta += handled.prefix(pos) - handled.prefix(from);
      if (delta > kMaxInt) return std::nullopt;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = threshold(k, bias);
        if (q < t) break;
        out += encode_digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += encode_digit(q);
      bias = adapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
      from = pos + 1;
    }
    delta += handled.prefix(input.size()) - handled.prefix(from);
    for (; next < group_end; ++next) handled.add(pending[next].second, 1);
    ++delta;
    ++n;
    if (delta > kMaxInt) return std::nullopt;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  // Each decoded code point is inserted at an index of the output as it is at that time;
  // the final positions are found afterwards, from the last insertion back.
  std::vector<std::pair<std::size_t, char32_t>> inserts;
  const auto delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      const auto c = static_cast<unsigned char>(input[j]);
      if (c >= 0x80) return std::nullopt;
      inserts.emplace_back(j, c);
    }
    in = delimiter + 1;
  }
  std::uint64_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const int digit = decode_digit(input[in++]);
      if (digit < 0) return std::nullopt;
      const auto d = static_cast<std::uint64_t>(digit);
      if (d > (kMaxInt - i) / w) return std::nullopt;
      i += d * w;
      const std::uint64_t t = threshold(k, bias);
      if (d < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const std::uint64_t length = inserts.size() + 1;
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    inserts.emplace_back(static_cast<std::size_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  std::u32string out(inserts.size(), U'\0');
  Fenwick free_slots(inserts.size());
  for (std::size_t pos = 0; pos < inserts.size(); ++pos) free_slots.add(pos, 1);
  for (std::size_t r = inserts.size(); r-- > 0;) {
    const std::size_t slot = free_slots.kth(inserts[r].first + 1);
    out[slot] = inserts[r].second;
    free_slots.add(slot, -1);
  }
  return out;
}

}  // namespace webshell::url_detail
