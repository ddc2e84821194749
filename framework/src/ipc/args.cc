/*
 * Typed readers that turn the arguments of a CommandCall into C++ values, with one wording for a
 * missing key or a wrong type. The keyed readers go through lookup and its required or optional
 * wrapper, then check the JSON type and convert. Failures travel back in the Result instead of
 * being thrown, worded by keyed_failure and type_error. The pointers passed between these steps
 * point into the call's own arguments, so they hold only while those stay unchanged. No state is
 * kept between calls, and take_text alone alters the call it reads.
 */
#include "webshell/args.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace webshell::args {
namespace {

// Lower-case hex without a leading zero but with at least one digit: 0x1b gives "1b", 0x07 gives
// "7".
std::string hex(unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  if (c >= 16) out += kDigits[c >> 4];
  return out + kDigits[c & 0xF];
}

// The shortest digits that read back as the same double, written out without an exponent and
// with ".0" added when it would otherwise look like an integer: 1.5, 0.1, 1e21 as
// 1000000000000000000000.0 (the digits beyond the shortest ones are zeros, not the double's
// exact binary expansion).
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // With no precision given, to_chars writes the fewest digits that read back as the same double.
  // That is at most 17 digits plus sign, point and exponent, so the buffer has room to spare.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(value);
  // "-d.ddde+XX": sign, significant digits and a decimal exponent.
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (text.starts_with('-')) {
    out = "-";
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars takes a minus sign but not a plus, so the plus of "e+21" is stepped over; otherwise
  // the exponent would stay 0.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  // 0.05 arrives as "5e-02": exponent -2, point -1, so one zero is put between "0." and the digit
  // 5.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1500 arrives as "1.5e+03": digits "15" and point 4, so two zeros are appended to give
    // "1500.0". Zero itself takes this branch and becomes "0.0".
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 1.5 arrives as "1.5e+00": digits "15" and point 1, so the text is split after the first
    // digit.
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// A text as it appears in a type error: in double quotes, with quotes, backslashes and control
// characters escaped, so the message stays on one line whatever the page sent.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up are not negative and taken for control characters.
  // They pass through unchanged, which keeps multi-byte UTF-8 characters whole.
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += "\\u{" + hex(c) + "}";
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Names the key and the command around every reason, so callers pass only the part that differs.
// The result converts directly to the error side of any reader's Result.
std::unexpected<Error> keyed_failure(const CommandCall& call, std::string_view key, const std::string& reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + reason);
}

// For a required text given the number 5, the reason reads: invalid type: integer `5`, expected a
// string.
std::string type_error(const nlohmann::json& found, std::string_view wanted) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(wanted);
}

// The value under `key`: nothing when the key is absent (or the arguments are not an object);
// an error for a bytes payload, which has no keys to read.
Result<const nlohmann::json*> lookup(const CommandCall& call, std::string_view key) {
  // Three outcomes must be kept apart by callers: an error, a null pointer for "no such key", and
  // a pointer to the value, which may itself be a JSON null.
  const auto* json = std::get_if<nlohmann::json>(&call.args);
  if (!json)
    return keyed_failure(call, key,
                         "command " + call.command + " expected a value for key " + std::string(key) +
                             " but the IPC call used a bytes payload");
  if (!json->is_object()) return nullptr;
  const auto it = json->find(key);
  return it == json->end() ? nullptr : &*it;
}

// Turns the null pointer of lookup into an error, so on success the pointer can be dereferenced
// unchecked. A JSON null counts as present here and is left to the reader's type check, which then
// reports "invalid type: null".
Result<const nlohmann::json*> lookup_required(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key);
  if (value && !*value)
    return keyed_failure(call, key, "command " + call.command + " missing required key " + std::string(key));
  return value;
}

// Optional keys: absent and null both mean "not given".
Result<const nlohmann::json*> lookup_optional(const CommandCall& call, std::string_view key) {
  auto value = lookup(call, key);
  // Both tests before is_null are needed: the first skips an error, the second an absent key.
  if (value && *value && (*value)->is_null()) return nullptr;
  return value;
}

std::optional<double> as_f64(const nlohmann::json& v) {
  // Unsigned is tested first because is_number_integer is also true for unsigned values; read as
  // signed, 18446744073709551615 would come out as -1. Integers beyond 2^53 may be rounded to a
  // nearby double.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return std::nullopt;
}

}  // namespace

// Says what was found, with the value for scalars but only the kind for arrays, objects and
// binary, so a large argument is not copied into the error. Strings are the exception: they are
// quoted at full length.
std::string describe_found(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "unit value";
}

Result<std::string> required_text(const CommandCall& call, std::string_view key) {
  auto value = lookup_required(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return keyed_failure(call, key, type_error(**value, "a string"));
  return (*value)->get<std::string>();
}

// Moves the text out instead of copying it, which matters for multi-megabyte arguments. Afterwards
// the key still exists but its string is left unspecified, so read each key this way only once and
// after any other reader of it.
Result<std::string> take_text(CommandCall& call, std::string_view key) {
  auto value = lookup_required(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return keyed_failure(call, key, type_error(**value, "a string"));
  // The lookup is shared with the readers of a const call; this call is not const.
  return std::move(const_cast<nlohmann::json*>(*value)->get_ref<std::string&>());
}

Result<std::optional<std::string>> optional_text(const CommandCall& call, std::string_view key) {
  auto value = lookup_optional(call, key);
  if (!value) return std::unexpected(value.error());
  // Absent or null is a success holding an empty optional; only a value of the wrong type is an
  // error.
  if (!*value) return std::optional<std::string>();
  if (!(*value)->is_string()) return keyed_failure(call, key, type_error(**value, "a string"));
  return (*value)->get<std::string>();
}

Result<std::vector<std::string>> required_text_list(const CommandCall& call, std::string_view key) {
  auto value = lookup_required(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return keyed_failure(call, key, type_error(**value, "a sequence"));
  std::vector<std::string> out;
  // The first item that is not a string fails the whole list, and the error describes that item,
  // not the array. An empty array is accepted and gives an empty list.
  for (const auto& item : **value) {
    if (!item.is_string()) return keyed_failure(call, key, type_error(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Accepts integers as well as floating point numbers, so a page may send 2 or 2.0. Numeric strings
// are refused.
Result<double> required_f64(const CommandCall& call, std::string_view key) {
  auto value = lookup_required(call, key);
  if (!value) return std::unexpected(value.error());
  const auto number = as_f64(**value);
  if (!number) return keyed_failure(call, key, type_error(**value, "f64"));
  return *number;
}

Result<std::optional<double>> optional_f64(const CommandCall& call, std::string_view key) {
  auto value = lookup_optional(call, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<double>();
  const auto number = as_f64(**value);
  if (!number) return keyed_failure(call, key, type_error(**value, "f64"));
  return number;
}

Result<std::optional<float>> optional_f32(const CommandCall& call, std::string_view key) {
  auto value = lookup_optional(call, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<float>();
  const auto number = as_f64(**value);
  if (!number) return keyed_failure(call, key, type_error(**value, "f32"));
  // Beyond float's range the value becomes an infinity of the same sign (a plain conversion
  // would be undefined there).
  const double d = *number;
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
    return std::optional<float>(d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
  // Within range the value is rounded to float precision, so 0.1 does not come back as exactly the
  // same double.
  return std::optional<float>(static_cast<float>(d));
}

Result<std::optional<std::uint64_t>> optional_u64(const CommandCall& call, std::string_view key) {
  auto value = lookup_optional(call, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json* v = *value;
  if (!v) return std::optional<std::uint64_t>();
  if (v->is_number_unsigned()) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
  // The JSON parser stores non-negative integers as unsigned, so a signed one here is usually
  // negative; values built in C++ from signed integers can still be zero or above and are
  // accepted.
  if (v->is_number_integer()) {
    const auto signed_value = v->get<std::int64_t>();
    if (signed_value >= 0) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(signed_value));
    // The type is right but the range is not, hence "invalid value" rather than "invalid type": -1
    // gives "invalid value: integer `-1`, expected u64".
    return keyed_failure(call, key, "invalid value: " + describe_found(*v) + ", expected u64");
  }
  // A floating point number ends up here even when it is whole: 5.0 is refused, not converted.
  return keyed_failure(call, key, type_error(*v, "u64"));
}

Result<bool> required_bool(const CommandCall& call, std::string_view key) {
  auto value = lookup_required(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return keyed_failure(call, key, type_error(**value, "a boolean"));
  return (*value)->get<bool>();
}

Result<Window> calling_window(const CommandCall& call) {
  if (!call.window) return fail("current webview is not a WebviewWindow");
  return *call.window;
}

// Joins the window with the address the call came from, in text and parsed form. route_call
// rejects a call whose address does not parse, so a command reached through it finds the parsed
// page set.
Result<CallingPage> calling_page(const CommandCall& call) {
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  return CallingPage{std::move(*window), call.page_url, call.page};
}

}  // namespace webshell::args
