/*
 * Runs the argument readers on calls built from JSON or bytes and compares what they give with
 * exact texts. In the table tests a row pairs a reader with JSON; read() wraps the JSON in a
 * RecordedCall, and show() flattens the reader's result to one string, so success, absence and
 * failure compare alike. Tests that need another key, a bytes payload or a call that changes build
 * a RecordedCall themselves and use the args functions directly. The last test hands several
 * readers' results to args::Read, which picks the first failure or runs a body.
 */
#include "webshell/args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "call_fixture.h"
#include "internal.h"

namespace {

using webshell::CommandCall;
namespace args = webshell::args;

// Reads key "v" of `args_json` with one reader and gives "ok:<value>", "absent" or "err:<text>".
using Reader = std::function<std::string(const CommandCall&)>;

// Handles readers whose result is always a value. For a Result holding an optional, overload
// resolution prefers the more specialised template below, so an empty optional never reaches the
// dump here.
template <class T>
std::string show(const webshell::Result<T>& r) {
  if (!r) return "err:" + r.error().message;
  // The JSON dump keeps the kind of the value visible: text comes out quoted and a double keeps
  // its decimal point, so 2 read as f64 gives "ok:2.0" while 2 read as u64 gives "ok:2".
  return "ok:" + nlohmann::json(*r).dump();
}
template <class T>
std::string show(const webshell::Result<std::optional<T>>& r) {
  if (!r) return "err:" + r.error().message;
  // There are two layers to open, and the failure check has to come first because the optional
  // exists only in a successful result. The bare word cannot be confused with a text argument,
  // which would show as ok:"absent".
  if (!*r) return "absent";
  return "ok:" + nlohmann::json(**r).dump();
}

// The readers return different types, so each is wrapped to return the string from show(). That
// gives them one signature, and the tables can point at any of them.
const Reader kRequiredText = [](const CommandCall& c) { return show(args::required_text(c, "v")); };
const Reader kOptionalText = [](const CommandCall& c) { return show(args::optional_text(c, "v")); };
const Reader kOptionalF64 = [](const CommandCall& c) { return show(args::optional_f64(c, "v")); };
const Reader kOptionalF32 = [](const CommandCall& c) { return show(args::optional_f32(c, "v")); };
const Reader kOptionalU64 = [](const CommandCall& c) { return show(args::optional_u64(c, "v")); };
const Reader kRequiredF64 = [](const CommandCall& c) { return show(args::required_f64(c, "v")); };
const Reader kRequiredBool = [](const CommandCall& c) { return show(args::required_bool(c, "v")); };
const Reader kTextList = [](const CommandCall& c) { return show(args::required_text_list(c, "v")); };

std::string read(const Reader& reader, const std::string& args_json, const std::string& command = "cmd") {
  // The RecordedCall is a temporary that lives until the end of this statement. The reader may
  // refer into it while running, but must return an independent string, as these do.
  return reader(RecordedCall::json(command, args_json).call);
}

// Holds only for key "v" and the default command of read(). A check that uses another command or
// key has to spell out its whole text.
constexpr char kWrap[] = "err:invalid args `v` for command `cmd`: ";

TEST(ArgumentReaders, TypeErrorsNameWhatWasFoundAndWhatWasWanted) {
  struct Case {
    const char* reader_name;
    const Reader* reader;
    const char* value;  // JSON text of the argument "v"
    const char* found;
    const char* wanted;
  };
  // Null appears only with required readers, because the optional ones take it as absent. The u64
  // row with 1.0 shows that a whole number written as floating point is still refused. For lists,
  // a wrong container asks for "a sequence", while a wrong element is described by itself and asks
  // for "a string".
  const Case cases[] = {
      {"required text", &kRequiredText, "null", "null", "a string"},
      {"required text", &kRequiredText, "true", "boolean `true`", "a string"},
      {"required text", &kRequiredText, "false", "boolean `false`", "a string"},
      {"required text", &kRequiredText, "5", "integer `5`", "a string"},
      {"required text", &kRequiredText, "-7", "integer `-7`", "a string"},
      {"required text", &kRequiredText, "1.5", "floating point `1.5`", "a string"},
      {"required text", &kRequiredText, "[\"x\"]", "sequence", "a string"},
      {"required text", &kRequiredText, "{\"a\":1}", "map", "a string"},
      {"optional text", &kOptionalText, "true", "boolean `true`", "a string"},
      {"optional text", &kOptionalText, "0", "integer `0`", "a string"},
      {"optional text", &kOptionalText, "[]", "sequence", "a string"},
      {"optional text", &kOptionalText, "{}", "map", "a string"},
      {"optional f64", &kOptionalF64, "\"x\"", "string \"x\"", "f64"},
      {"optional f64", &kOptionalF64, "false", "boolean `false`", "f64"},
      {"optional f64", &kOptionalF64, "[1]", "sequence", "f64"},
      {"optional f64", &kOptionalF64, "{}", "map", "f64"},
      {"optional f32", &kOptionalF32, "\"fast\"", "string \"fast\"", "f32"},
      {"optional f32", &kOptionalF32, "true", "boolean `true`", "f32"},
      {"optional f32", &kOptionalF32, "[]", "sequence", "f32"},
      {"optional u64", &kOptionalU64, "1.5", "floating point `1.5`", "u64"},
      {"optional u64", &kOptionalU64, "1.0", "floating point `1.0`", "u64"},
      {"optional u64", &kOptionalU64, "\"5\"", "string \"5\"", "u64"},
      {"optional u64", &kOptionalU64, "true", "boolean `true`", "u64"},
      {"optional u64", &kOptionalU64, "{}", "map", "u64"},
      {"required f64", &kRequiredF64, "null", "null", "f64"},
      {"required bool", &kRequiredBool, "1", "integer `1`", "a boolean"},
      {"text list", &kTextList, "\"a\"", "string \"a\"", "a sequence"},
      {"text list", &kTextList, "[\"a\",2]", "integer `2`", "a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reader_name) + " given " + c.value);
    // The value is pasted into the object as it stands, so it must be valid JSON, with its own
    // quotes if it is a text. For -7 the reader sees {"v":-7} and the text ends "invalid type:
    // integer `-7`, expected a string".
    EXPECT_EQ(read(*c.reader, std::string("{\"v\":") + c.value + "}"),
              std::string(kWrap) + "invalid type: " + c.found + ", expected " + c.wanted);
  }
}

TEST(ArgumentReaders, AcceptedValues) {
  struct Case {
    const Reader* reader;
    const char* args;
    const char* outcome;
  };
  // Empty text, false and an empty list are values, not absence. The largest u64 row, 2^64 - 1,
  // would lose digits if it passed through a double. The f32 row uses 1.5 because it is exact in
  // single precision; 0.1 would be widened for the dump and print as 0.10000000149011612.
  const Case cases[] = {
      {&kRequiredText, R"({"v":"hello"})", R"(ok:"hello")"},
      {&kRequiredText, R"({"v":""})", R"(ok:"")"},
      {&kOptionalText, R"({"v":"x","w":1})", R"(ok:"x")"},  // keys nobody reads are ignored
      {&kOptionalText, R"({"v":null})", "absent"},
      {&kOptionalText, R"({})", "absent"},
      // Arguments that are not an object have no keys at all.
      {&kOptionalText, R"(["v"])", "absent"},
      {&kOptionalText, R"("v")", "absent"},
      {&kOptionalF64, R"({"v":2})", "ok:2.0"},
      {&kOptionalF64, R"({"v":-3})", "ok:-3.0"},
      {&kOptionalF64, R"({"v":0.25})", "ok:0.25"},
      {&kOptionalF64, R"({"v":null})", "absent"},
      {&kOptionalF32, R"({"v":1.5})", "ok:1.5"},
      {&kOptionalF32, R"({"v":null})", "absent"},
      {&kOptionalU64, R"({"v":0})", "ok:0"},
      {&kOptionalU64, R"({"v":18446744073709551615})", "ok:18446744073709551615"},
      // JSON.stringify(2.0) is "2": an integral number from a page arrives as an integer.
      {&kOptionalU64, R"({"v":2})", "ok:2"},
      {&kOptionalU64, R"({"v":null})", "absent"},
      {&kRequiredBool, R"({"v":false})", "ok:false"},
      {&kTextList, R"({"v":[]})", "ok:[]"},
      {&kTextList, R"({"v":["a","b"]})", R"(ok:["a","b"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(*c.reader, c.args), c.outcome) << c.args;
}

TEST(ArgumentReaders, MissingKeysAndNegativeUnsigned) {
  EXPECT_EQ(read(kRequiredText, "{}", "tts_speak").substr(0),
            "err:invalid args `v` for command `tts_speak`: command tts_speak missing required key v");
  // Not an object: the key is missing too.
  EXPECT_EQ(read(kRequiredText, "[1,2]"), std::string(kWrap) + "command cmd missing required key v");
  EXPECT_EQ(read(kRequiredF64, "{}"), std::string(kWrap) + "command cmd missing required key v");
  // The wording differs from the type errors: -1 is of the right kind, an integer, but out of
  // range, so it is an "invalid value" rather than an "invalid type".
  EXPECT_EQ(read(kOptionalU64, R"({"v":-1})"), std::string(kWrap) + "invalid value: integer `-1`, expected u64");
  // This is -2^63, the lowest signed 64-bit integer, and it must be shown with every digit.
  EXPECT_EQ(read(kOptionalU64, R"({"v":-9223372036854775808})"),
            std::string(kWrap) + "invalid value: integer `-9223372036854775808`, expected u64");

  // The command's own name and the reader's key go into both places of the text.
  const auto call = RecordedCall::json("tts_speak", "{}");
  // Stops the test if the read succeeded, since the next statement takes the error out of the
  // result.
  ASSERT_FALSE(args::required_text(call.call, "text"));
  EXPECT_EQ(args::required_text(call.call, "text").error().message,
            "invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
}

TEST(ArgumentReaders, BytesPayloadHasNoKeysForAnyReader) {
  // With a bytes payload the optional readers fail too. That differs from JSON that is not an
  // object, such as ["v"], where they answer "absent".
  const auto call = RecordedCall::bytes("quarn_korvel_chunk");
  const std::string expected =
      "invalid args `data` for command `quarn_korvel_chunk`: command quarn_korvel_chunk expected a value for key "
      "data but the IPC call used a bytes payload";
  EXPECT_EQ(args::required_text(call.call, "data").error().message, expected);
  EXPECT_EQ(args::optional_text(call.call, "data").error().message, expected);
  EXPECT_EQ(args::optional_f64(call.call, "data").error().message, expected);
  EXPECT_EQ(args::optional_f32(call.call, "data").error().message, expected);
  EXPECT_EQ(args::optional_u64(call.call, "data").error().message, expected);
}

// take_text answers what required_text answers, and a text it gave is moved out of the call.
TEST(ArgumentReaders, TakenTextMatchesTheReaderAndLeavesTheCall) {
  const char* const cases[] = {R"({"v":"chunk"})", R"({"v":""})", R"({"v":5})", R"({"v":null})", "{}", "[1]"};
  for (const char* args_json : cases) {
    // A fresh call for each row, not const because taking changes it. read() builds a second call
    // from the same JSON, so the comparison is with an untouched one; both use the command "cmd",
    // which appears in the error texts.
    auto taken = RecordedCall::json("cmd", args_json);
    EXPECT_EQ(show(args::take_text(taken.call, "v")), read(kRequiredText, args_json)) << args_json;
  }
  auto call = RecordedCall::json("cmd", R"({"v":"chunk","w":"kept"})");
  EXPECT_EQ(args::take_text(call.call, "v").value(), "chunk");
  // The key stays in the call after its text was taken and now holds an empty text, so a second
  // read succeeds with "" instead of reporting a missing key. Code that needs the text again must
  // keep what take_text gave it.
  EXPECT_EQ(args::required_text(call.call, "v").value(), "");
  EXPECT_EQ(args::required_text(call.call, "w").value(), "kept");
  auto bytes = RecordedCall::bytes("quarn_korvel_chunk");
  EXPECT_EQ(args::take_text(bytes.call, "data").error().message, args::required_text(bytes.call, "data").error().message);
}

// How numbers and texts are shown in a type error. Floating point values use the shortest
// digits that read back as the same double, written out without an exponent, and always with
// a decimal point: so 1e300 (which a page sends as "1e+300") shows all of its 301 digits.
TEST(ArgumentReaders, FoundValuesAreShownExactly) {
  struct Case {
    const char* json;
    // A std::string rather than a literal because the 1e300 row is put together at run time from
    // "1", 300 zeros and ".0".
    std::string shown;
  };
  const Case cases[] = {
      {"1.5", "floating point `1.5`"},
      {"0.1", "floating point `0.1`"},
      {"-2.5e-7", "floating point `-0.00000025`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"1e300", "floating point `1" + std::string(300, '0') + ".0`"},
      {"123456789.125", "floating point `123456789.125`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},  // past u64: a double
      {"9007199254740993", "integer `9007199254740993`"},
      {"\"say \\\"hi\\\"\"", "string \"say \\\"hi\\\"\""},
      {"\"a\\\\b\"", "string \"a\\\\b\""},
      {"\"line\\nnext\\ttab\\u0001\"", "string \"line\\nnext\\ttab\\u{1}\""},
      {"\"\u00e9\"", "string \"\u00e9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(args::describe_found(nlohmann::json::parse(c.json)), c.shown) << c.json;
}

TEST(ArgumentReaders, SinglePrecisionKeepsTheSign) {
  const auto read_f32 = [](const char* args_json) {
    auto call = RecordedCall::json("tts_speak", args_json);
    auto r = args::optional_f32(call.call, "rate");
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this lambda
    // returns a float. The next line therefore has to cope with a failed read itself.
    EXPECT_TRUE(r && *r) << args_json;
    return r && *r ? **r : 0.0f;
  };
  // -0.0 and 0.0 compare equal, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(read_f32(R"({"rate":-0.0})")));
  EXPECT_FALSE(std::signbit(read_f32(R"({"rate":0.0})")));
  // 1e300 is far beyond the largest float, about 3.4e38. The reader answers with an infinity of
  // the same sign instead of an error, so its callers can receive one.
  EXPECT_EQ(read_f32(R"({"rate":-1e300})"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_f32(R"({"rate":1e300})"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_f32(R"({"rate":0.1})"), 0.1f);
}

TEST(ArgumentReaders, CallingWindow) {
  auto call = RecordedCall::json("quarn_gate_open");
  const auto missing = args::calling_window(call.call);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "current webview is not a WebviewWindow");

  // A default WindowState is enough: the reader asks whether the call has a window, not whether
  // that window has a label or an app.
  call.call.window.emplace(std::make_shared<webshell::WindowState>());
  EXPECT_TRUE(args::calling_window(call.call));
}

// A command's arguments read together: the first of them in written order that failed is the
// answer, whatever fails after it; otherwise the body gets the context values, then the
// arguments in that order.
TEST(ArgumentReaders, ReadAnswersTheFirstFailureOrRunsTheBody) {
  const auto body = [](const std::string& context, const std::string& a, std::optional<double> b) {
    return webshell::CommandAnswer(context + ":" + a + ":" + (b ? std::to_string(static_cast<int>(*b)) : "-"));
  };
  // The third and fourth rows have a bad "b" as well as a bad or missing "a", and the answer names
  // only "a". The fifth has a good "a", so the failure of "b" comes through.
  const struct {
    const char* args;
    const char* outcome;
  } cases[] = {
      {R"({"a":"x","b":2})", "ok:\"ctx:x:2\""},
      {R"({"a":"x"})", "ok:\"ctx:x:-\""},
      {R"({"a":5,"b":"y"})", "err:invalid args `a` for command `cmd`: invalid type: integer `5`, expected a string"},
      {R"({"b":"y"})", "err:invalid args `a` for command `cmd`: command cmd missing required key a"},
      {R"({"a":"x","b":"y"})", "err:invalid args `b` for command `cmd`: invalid type: string \"y\", expected f64"},
  };
  for (const auto& c : cases) {
    const auto call = RecordedCall::json("cmd", c.args);
    // Both readers have already run when apply is called, so which failure wins depends on their
    // position inside the braces. Swapping them would change the answer for rows where both fail.
    const auto answer = args::Read{args::required_text(call.call, "a"), args::optional_f64(call.call, "b")}.apply(
        body, std::string("ctx"));
    EXPECT_EQ(answer ? "ok:" + answer->dump() : "err:" + answer.error().message, c.outcome) << c.args;
  }

  // A body that answers later gives an empty result, or the failure without running.
  int ran = 0;
  const auto later = [&ran](int& counter, const std::string&) { counter += 1; };
  const auto good = RecordedCall::json("cmd", R"({"a":"x"})");
  // The counter is passed as the context value and must reach the body by reference; if apply
  // handed over a copy, ran would still be 0 at the end.
  EXPECT_TRUE(args::Read{args::required_text(good.call, "a")}.apply(later, ran));
  const auto bad = RecordedCall::json("cmd", "{}");
  const auto refused = args::Read{args::required_text(bad.call, "a")}.apply(later, ran);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid args `a` for command `cmd`: command cmd missing required key a");
  // One from the good call and none from the refused one, which shows that the body is skipped on
  // failure.
  EXPECT_EQ(ran, 1);
}

}  // namespace
