#include "shared_signin/record.h"

#include <array>
#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

namespace shared_signin {
namespace {

constexpr std::size_t kUserIdMax = 64;
constexpr std::size_t kTokenMin = 16;
constexpr std::size_t kTokenMax = 4096;

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Reads a stored secret with nlohmann's SAX interface so that a member given twice is seen (a
// DOM parse would silently keep one of them) and so that integers stay distinct from numbers
// with a fraction or exponent.
class RecordReader {
 public:
  using json = nlohmann::json;

  bool null() { return scalar(Kind::Other); }
  bool boolean(bool) { return scalar(Kind::Other); }
  bool number_integer(json::number_integer_t value) {
    // Only negative integers arrive here; non-negative ones come as unsigned.
    current_int_ = value;
    return scalar(Kind::Integer);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar(Kind::Other);  // outside the signed 64-bit range: not a usable integer
    }
    current_int_ = static_cast<std::int64_t>(value);
    return scalar(Kind::Integer);
  }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(Kind::Other); }
  bool string(json::string_t& value) {
    current_string_ = &value;
    return scalar(Kind::String);
  }
  bool binary(json::binary_t&) { return scalar(Kind::Other); }

  bool start_object(std::size_t) { return start(Shape::Object); }
  bool start_array(std::size_t) { return start(Shape::Array); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(json::string_t& name) {
    if (depth_ != 1) return true;  // keys of nested objects inside a skipped member
    member_ = member_index(name);
    if (member_ < 0) return true;
    return ++seen_[static_cast<std::size_t>(member_)] == 1;  // a member given twice: unacceptable
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The record once the whole text was read, before the record's own rules are applied.
  bool complete() const {
    if (!done_) return false;
    if (shape_ == Shape::Array) return elements_ == 4;
    for (int n : seen_) {
      if (n != 1) return false;
    }
    return true;
  }
  const SharedRecord& record() const { return record_; }

 private:
  enum class Kind { Integer, String, Other };
  enum class Shape { None, Object, Array };
  enum Member { kV = 0, kUserId = 1, kRefreshToken = 2, kUpdatedAt = 3 };

  static int member_index(const std::string& name) {
    static constexpr std::array<std::string_view, 4> kNames = {"v", "user_id", "refresh_token", "updated_at"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (name == kNames[i]) return static_cast<int>(i);
    }
    return -1;
  }

  // The member (object) or position (array) that the value at depth 1 fills, or -1 for a member
  // that is skipped. False when an array has more than four elements.
  bool next_slot(int& slot) {
    if (shape_ == Shape::Object) {
      slot = member_;
      return true;
    }
    if (elements_ >= 4) return false;
    slot = elements_++;
    return true;
  }

  bool scalar(Kind kind) {
    if (depth_ == 0) return false;  // a bare scalar is not a record
    if (depth_ > 1) return true;    // inside a skipped member
    int slot = -1;
    if (!next_slot(slot)) return false;
    switch (slot) {
      case kV:
        if (kind != Kind::Integer || current_int_ < 0 || current_int_ > 255) return false;
        record_.v = static_cast<std::uint8_t>(current_int_);
        return true;
      case kUpdatedAt:
        if (kind != Kind::Integer) return false;
        record_.updated_at = current_int_;
        return true;
      case kUserId:
        if (kind != Kind::String) return false;
        record_.user_id = *current_string_;
        return true;
      case kRefreshToken:
        if (kind != Kind::String) return false;
        record_.refresh_token = *current_string_;
        return true;
      default:
        return true;  // another member: skipped whatever its value
    }
  }

  bool start(Shape shape) {
    if (depth_ == 0) {
      if (done_) return false;
      shape_ = shape;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      int slot = -1;
      if (!next_slot(slot)) return false;
      if (slot >= 0) return false;  // one of the four members holding an object or array
    }
    ++depth_;
    return true;
  }

  bool end() {
    if (--depth_ == 0) done_ = true;
    return true;
  }

  Shape shape_ = Shape::None;
  int depth_ = 0;
  bool done_ = false;
  int member_ = -1;
  int elements_ = 0;
  std::array<int, 4> seen_{};
  std::int64_t current_int_ = 0;
  json::string_t* current_string_ = nullptr;
  SharedRecord record_;
};

}  // namespace

VaultCoordinates shared_vault() { return {"ir.quarn.desktop.signin", "shared"}; }

std::int64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
}

bool is_token_text(std::string_view text) {
  for (unsigned char c : text) {
    if (is_ascii_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool is_user_id_text(std::string_view text) {
  if (text.empty() || text.size() > kUserIdMax) return false;
  for (unsigned char c : text) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

namespace {
bool is_refresh_token(std::string_view token) {
  return token.size() >= kTokenMin && token.size() <= kTokenMax && is_token_text(token);
}
}  // namespace

std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token,
                                               std::int64_t updated_at) {
  if (!is_user_id_text(user_id) || !is_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), updated_at};
}

std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token) {
  return make_shared_record(user_id, refresh_token, now_millis());
}

std::string encode_shared_record(const SharedRecord& record) {
  nlohmann::ordered_json object;
  object["v"] = record.v;
  object["user_id"] = record.user_id;
  object["refresh_token"] = record.refresh_token;
  object["updated_at"] = record.updated_at;
  // A valid record's texts need no escaping; `replace` only keeps a malformed one from throwing.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<SharedRecord> accept_shared_record(std::string_view text) {
  // The JSON reader skips a leading byte order mark; only JSON white space may surround a record.
  if (text.starts_with("\xef\xbb\xbf")) return std::nullopt;
  RecordReader reader;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader,
                                       nlohmann::json::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
  } catch (...) {
    return std::nullopt;
  }
  if (!parsed || !reader.complete()) return std::nullopt;
  const SharedRecord& record = reader.record();
  if (record.v != 1 || !is_user_id_text(record.user_id) || !is_refresh_token(record.refresh_token)) {
    return std::nullopt;
  }
  return record;
}

}  // namespace shared_signin
