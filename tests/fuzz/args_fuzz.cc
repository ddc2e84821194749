// The IPC argument readers: whatever JSON value (or raw byte body) a page sends, every reader
// gives a value that agrees with the argument, or one of the argument error texts with the
// key and command filled in. The found value in a type error names the argument's own type and
// value (a floating-point value's digits read back as the same double).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "webshell/args.h"

namespace {

using nlohmann::json;
constexpr char kCommand[] = "fuzz_command";

// The value under `key`, as the readers see it: nothing for a key that is absent or when the
// arguments are not an object.
const json* find(const webshell::CommandCall& call, const std::string& key) {
  const auto* args = std::get_if<json>(&call.args);
  if (!args || !args->is_object()) return nullptr;
  const auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

// Checks the text against the forms of a keyed failure; gives the inner message's kind. The
// fixed parts are compared as texts; the found value and the wanted type by regular expression.
enum class Failure { Missing, Type, NegativeValue, Bytes };

const std::regex& type_error_form() {
  static const std::regex form(
      "invalid type: (null|boolean `(true|false)`|integer `-?[0-9]+`|floating point `-?[0-9]+\\.[0-9]+`"
      "|string \".*\"|sequence|map), expected (a string|a sequence|a boolean|f64|f32|u64)");
  return form;
}

Failure classify(const std::string& message, const std::string& key, std::string_view wanted) {
  const std::string prefix = "invalid args `" + key + "` for command `" + kCommand + "`: ";
  FUZZ_CHECK(message.starts_with(prefix), "not a keyed argument error: [%s]", message.c_str());
  const std::string inner = message.substr(prefix.size());
  const std::string command = kCommand;
  if (inner == "command " + command + " missing required key " + key) return Failure::Missing;
  if (inner == "command " + command + " expected a value for key " + key + " but the IPC call used a bytes payload")
    return Failure::Bytes;
  static const std::regex negative("invalid value: integer `-[0-9]+`, expected u64");
  if (std::regex_match(inner, negative)) return Failure::NegativeValue;
  std::smatch match;
  FUZZ_CHECK(std::regex_match(inner, match, type_error_form()), "not an argument error text: [%s]", message.c_str());
  FUZZ_CHECK(match[3].str() == wanted, "wanted [%s] instead of [%.*s]", match[3].str().c_str(),
             static_cast<int>(wanted.size()), wanted.data());
  return Failure::Type;
}

// The found part of a type error names the value's type and value.
void check_found(const std::string& message, const json& value) {
  const auto begin = message.find("invalid type: ") + 14;
  const auto end = message.rfind(", expected ");
  const std::string found = message.substr(begin, end - begin);
  switch (value.type()) {
    case json::value_t::null: FUZZ_CHECK(found == "null", "[%s] for null", found.c_str()); break;
    case json::value_t::boolean:
      FUZZ_CHECK(found == (value.get<bool>() ? "boolean `true`" : "boolean `false`"), "[%s]", found.c_str());
      break;
    case json::value_t::number_unsigned:
      FUZZ_CHECK(found == "integer `" + std::to_string(value.get<std::uint64_t>()) + "`", "[%s]", found.c_str());
      break;
    case json::value_t::number_integer:
      FUZZ_CHECK(found == "integer `" + std::to_string(value.get<std::int64_t>()) + "`", "[%s]", found.c_str());
      break;
    case json::value_t::number_float: {
      FUZZ_CHECK(found.starts_with("floating point `"), "[%s] for a float", found.c_str());
      const std::string digits = found.substr(16, found.size() - 17);
      FUZZ_CHECK(std::strtod(digits.c_str(), nullptr) == value.get<double>(), "[%s] does not read back as %.17g",
                 digits.c_str(), value.get<double>());
      break;
    }
    case json::value_t::string: FUZZ_CHECK(found.starts_with("string \""), "[%s]", found.c_str()); break;
    case json::value_t::array: FUZZ_CHECK(found == "sequence", "[%s] for an array", found.c_str()); break;
    case json::value_t::object: FUZZ_CHECK(found == "map", "[%s] for an object", found.c_str()); break;
    default: FUZZ_CHECK(false, "unexpected JSON type"); break;
  }
}

// The failure a reader gave, checked against what the argument holds.
void check_failure(const webshell::CommandCall& call, const std::string& key, std::string_view wanted,
                   bool required, const webshell::Error& error) {
  const Failure kind = classify(error.message, key, wanted);
  const json* value = find(call, key);
  if (std::holds_alternative<webshell::Bytes>(call.args)) {
    FUZZ_CHECK(kind == Failure::Bytes, "a bytes payload gave [%s]", error.message.c_str());
    return;
  }
  if (!value) {
    FUZZ_CHECK(required && kind == Failure::Missing, "an absent key gave [%s]", error.message.c_str());
    return;
  }
  FUZZ_CHECK(!value->is_null() || required, "an optional null gave [%s]", error.message.c_str());
  if (kind == Failure::NegativeValue) {
    FUZZ_CHECK(wanted == "u64" && value->is_number_integer() && value->get<std::int64_t>() < 0,
               "[%s] for a value that is no negative integer", error.message.c_str());
    return;
  }
  FUZZ_CHECK(kind == Failure::Type, "[%s] for a present value", error.message.c_str());
  check_found(error.message, *value);
}

template <class R>
void expect_absent_or_null(const webshell::CommandCall& call, const std::string& key, const R& result) {
  const json* value = find(call, key);
  FUZZ_CHECK(result->has_value() == (value && !value->is_null()), "absent/null handling of key [%s]", key.c_str());
}

void read_all(const webshell::CommandCall& call, const std::string& key) {
  namespace a = webshell::args;
  const json* value = find(call, key);

  if (auto r = a::required_text(call, key))
    FUZZ_CHECK(value && value->is_string() && *r == value->get<std::string>(), "required_text value");
  else
    check_failure(call, key, "a string", true, r.error());

  if (auto r = a::optional_text(call, key)) {
    expect_absent_or_null(call, key, r);
    if (*r) FUZZ_CHECK(value->is_string() && **r == value->get<std::string>(), "optional_text value");
  } else {
    check_failure(call, key, "a string", false, r.error());
  }

  if (auto r = a::required_text_list(call, key)) {
    FUZZ_CHECK(value && value->is_array() && r->size() == value->size(), "required_text_list value");
  } else if (value && value->is_array()) {
    // A list fails on its first element that is not a text, named as found.
    const auto bad = std::find_if(value->begin(), value->end(), [](const json& item) { return !item.is_string(); });
    FUZZ_CHECK(bad != value->end(), "a list of texts was refused");
    FUZZ_CHECK(classify(r.error().message, key, "a string") == Failure::Type, "list element error");
    check_found(r.error().message, *bad);
  } else {
    check_failure(call, key, "a sequence", true, r.error());
  }

  if (auto r = a::required_f64(call, key))
    FUZZ_CHECK(value && value->is_number() && *r == value->get<double>(), "required_f64 value");
  else
    check_failure(call, key, "f64", true, r.error());

  if (auto r = a::optional_f64(call, key)) {
    expect_absent_or_null(call, key, r);
    if (*r) FUZZ_CHECK(value->is_number() && **r == value->get<double>(), "optional_f64 value");
  } else {
    check_failure(call, key, "f64", false, r.error());
  }

  if (auto r = a::optional_f32(call, key)) {
    expect_absent_or_null(call, key, r);
    if (*r) {
      const double d = value->get<double>();
      const float inf = std::numeric_limits<float>::infinity();
      const float want = std::fabs(d) > std::numeric_limits<float>::max() ? (d > 0 ? inf : -inf) : static_cast<float>(d);
      FUZZ_CHECK(value->is_number() && **r == want && std::signbit(**r) == std::signbit(d), "optional_f32 value");
    }
  } else {
    check_failure(call, key, "f32", false, r.error());
  }

  if (auto r = a::optional_u64(call, key)) {
    expect_absent_or_null(call, key, r);
    if (*r)
      FUZZ_CHECK((value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0)) &&
                     **r == value->get<std::uint64_t>(),
                 "optional_u64 value");
  } else {
    check_failure(call, key, "u64", false, r.error());
  }

  if (auto r = a::required_bool(call, key))
    FUZZ_CHECK(value && value->is_boolean() && *r == value->get<bool>(), "required_bool value");
  else
    check_failure(call, key, "a boolean", true, r.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  webshell::CommandCall call;
  call.command = kCommand;
  // Text that is not JSON is the raw byte body the page API sends for an ArrayBuffer.
  json parsed = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded())
    call.args = webshell::Bytes(data, data + size);
  else
    call.args = std::move(parsed);

  std::vector<std::string> keys = {"text", "width", "", "k\"ey"};
  if (const auto* args = std::get_if<json>(&call.args); args && args->is_object())
    for (const auto& [key, _] : args->items()) {
      if (keys.size() == 8) break;
      keys.push_back(key);
    }
  for (const auto& key : keys) read_all(call, key);

  auto window = webshell::args::calling_window(call);
  FUZZ_CHECK(!window && window.error().message == "current webview is not a WebviewWindow", "calling_window");
  return 0;
}
