/*
 * Checks the rules a SharedRecord has to meet and the JSON text it is stored as.
 * make_shared_record builds a record from a user id and a token, encode_shared_record turns it
 * into text, and accept_shared_record reads text back or answers nullopt. The mutation test joins
 * these paths, using make_shared_record to judge what the reader let through. The text tests share
 * kToken and a few JSON fragments, so the token spelled out in the fragments has to stay equal to
 * kToken. No test leaves state behind for another.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "shared_signin/record.h"

namespace shared_signin {
namespace {

const std::string kToken = "abcdEFGH0123+-./=_~";  // 19 bytes, every kind of allowed byte

// Both lengths are tested on each side of their limits: 64 and 65 bytes for the user id, 15, 16,
// 4096 and 4097 for the token. The bad-byte tokens start with 15 valid bytes, so one more byte
// brings them to the minimum of 16 and only the byte itself can be the reason for refusal. A dot
// is fine in a token but not in a user id.
TEST(SharedRecordRules, UserIdAndTokenLimits) {
  struct Case {
    std::string user_id;
    std::string token;
    bool valid;
  };
  const Case cases[] = {
      {std::string(64, 'a'), kToken, true},
      {std::string(65, 'a'), kToken, false},
      {"", kToken, false},
      {"Az09_-", kToken, true},
      {"a.b", kToken, false},
      {"a b", kToken, false},
      {"caf\xc3\xa9", kToken, false},
      {"u1", std::string(16, 'x'), true},
      {"u1", std::string(4096, 'x'), true},
      {"u1", std::string(15, 'x'), false},
      {"u1", std::string(4097, 'x'), false},
      {"u1", std::string(15, 'x') + "%", false},
      {"u1", std::string(15, 'x') + " ", false},
      {"u1", std::string(15, 'x') + "\"", false},
      {"u1", std::string(15, 'x') + "\xc3\xbc", false},
      {"u1", std::string(15, 'x') + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("user_id=" + c.user_id + " token size=" + std::to_string(c.token.size()));
    const auto record = make_shared_record(c.user_id, c.token);
    // A mismatch ends the whole test here, so the member checks below run only for a record that
    // was expected.
    ASSERT_EQ(record.has_value(), c.valid);
    if (record) {
      EXPECT_EQ(record->v, 1);
      EXPECT_EQ(record->user_id, c.user_id);
      EXPECT_EQ(record->refresh_token, c.token);
    }
  }
}

TEST(SharedRecordRules, TokenText) {
  // Only the bytes are judged here, not the length: empty text passes, although make_shared_record
  // refuses a token under 16 bytes.
  EXPECT_TRUE(is_token_text(""));
  EXPECT_TRUE(is_token_text("+-./=_~aZ9"));
  for (const char* bad : {"a b", "a%", "a,b", "a\"", "a:b", "\x7f", "\xff"}) {
    EXPECT_FALSE(is_token_text(bad)) << bad;
  }
}

// The two outer clock readings bracket both records, giving before <= first < second <= after.
TEST(SharedRecordRules, MadeRecordsDifferOnlyInTime) {
  const std::int64_t before = now_millis();
  auto first = make_shared_record("u1", kToken);
  // Times are whole milliseconds, so without a pause both records could carry the same one and the
  // strict comparison below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto second = make_shared_record("u1", kToken);
  const std::int64_t after = now_millis();
  ASSERT_TRUE(first && second);
  EXPECT_LE(before, first->updated_at);
  EXPECT_LT(first->updated_at, second->updated_at);
  EXPECT_LE(second->updated_at, after);
  // With the times made equal, one whole-record comparison covers the remaining members.
  second->updated_at = first->updated_at;
  EXPECT_EQ(*first, *second);
}

TEST(SharedRecordRules, NowMillisIsTheWallClock) {
  const auto system = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The two readings are taken at slightly different instants, hence the tolerance of one second.
  // Milliseconds since 1970 are far below 2^53, so the conversion to double loses nothing.
  EXPECT_NEAR(static_cast<double>(now_millis()), static_cast<double>(system), 1000.0);
}

TEST(SharedRecordText, EncodesCompactlyInMemberOrder) {
  const SharedRecord record{1, "u-1", kToken, -5};
  // The exact text matters: no blanks, members in declaration order, and the slash in the token
  // left unescaped.
  EXPECT_EQ(encode_shared_record(record),
            R"({"v":1,"user_id":"u-1","refresh_token":"abcdEFGH0123+-./=_~","updated_at":-5})");
  EXPECT_EQ(accept_shared_record(encode_shared_record(record)), record);
  // This time does not fit in 32 bits and must still come out as plain digits, with no exponent.
  const SharedRecord late{1, "u", kToken, 1754000000123};
  EXPECT_EQ(encode_shared_record(late),
            R"({"v":1,"user_id":"u","refresh_token":"abcdEFGH0123+-./=_~","updated_at":1754000000123})");
}

std::string object_text(const std::string& members) { return "{" + members + "}"; }
const std::string kUser = R"("user_id":"u1")";
const std::string kRefresh = R"("refresh_token":"abcdEFGH0123+-./=_~")";
// Built from the two strings above, which must stay defined before it: namespace-scope objects in
// one source file are initialised from top to bottom.
const std::string kValid = object_text(R"("v":1,)" + kUser + "," + kRefresh + R"(,"updated_at":7)");
// The valid record with one more member in front.
std::string with_first(const std::string& member) { return "{" + member + "," + kValid.substr(1); }

// The reader is strict about the known members and lenient about the rest. Unknown members are
// skipped, even when they nest names such as "v", but a known name given twice is refused even
// with an equal value. Numbers must be written as integers, so 1.0 and 1e0 do not count as 1. A
// four-element array in member order is accepted too.
TEST(SharedRecordText, Acceptance) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<SharedRecord> expected;
  };
  const SharedRecord base{1, "u1", kToken, 7};
  const auto with_time = [&](std::int64_t t) {
    SharedRecord r = base;
    r.updated_at = t;
    return r;
  };
  // Both arguments are pasted in as raw JSON, so a case can pass 1.0, true or a quoted "1" exactly
  // as it should appear in the text.
  const auto members = [&](const std::string& v, const std::string& updated) {
    return object_text(R"("v":)" + v + "," + kUser + "," + kRefresh + R"(,"updated_at":)" + updated);
  };
  const Case cases[] = {
      {"valid", kValid, base},
      {"any member order", object_text(R"("updated_at":7,)" + kRefresh + "," + kUser + R"(,"v":1)"), base},
      {"v 2", members("2", "7"), std::nullopt},
      {"v as text", members(R"("1")", "7"), std::nullopt},
      {"v 1.0", members("1.0", "7"), std::nullopt},
      {"v 1e0", members("1e0", "7"), std::nullopt},
      {"v 256", members("256", "7"), std::nullopt},
      {"v -1", members("-1", "7"), std::nullopt},
      {"v true", members("true", "7"), std::nullopt},
      {"v object", members(R"({"v":1})", "7"), std::nullopt},
      {"extra member", with_first(R"("x":[1,{"v":2,"user_id":3}])"), base},
      {"extra member after", kValid.substr(0, kValid.size() - 1) + R"(,"other":null})", base},
      {"user_id twice", with_first(kUser), std::nullopt},
      {"v twice with the same value", with_first(R"("v":1)"), std::nullopt},
      {"missing member", object_text(R"("v":1,)" + kUser + "," + kRefresh), std::nullopt},
      {"array form", R"([1,"u1","abcdEFGH0123+-./=_~",7])", base},
      {"array of three", R"([1,"u1","abcdEFGH0123+-./=_~"])", std::nullopt},
      {"array of five", R"([1,"u1","abcdEFGH0123+-./=_~",7,8])", std::nullopt},
      {"array out of order", R"(["u1",1,"abcdEFGH0123+-./=_~",7])", std::nullopt},
      {"array with nested element", R"([1,["u1"],"abcdEFGH0123+-./=_~",7])", std::nullopt},
      {"trailing line feed", kValid + "\n", base},
      {"surrounding JSON white space", " \t\r\n" + kValid + " \t\r\n", base},
      {"trailing other character", kValid + "x", std::nullopt},
      {"trailing form feed", kValid + "\f", std::nullopt},
      {"two values", kValid + kValid, std::nullopt},
      {"negative updated_at", members("1", "-42"), with_time(-42)},
      {"updated_at i64 max", members("1", "9223372036854775807"), with_time(INT64_MAX)},
      {"updated_at i64 min", members("1", "-9223372036854775808"), with_time(INT64_MIN)},
      {"updated_at above i64", members("1", "9223372036854775808"), std::nullopt},
      {"updated_at below i64", members("1", "-9223372036854775809"), std::nullopt},
      {"updated_at fraction", members("1", "7.5"), std::nullopt},
      {"updated_at text", members("1", R"("7")"), std::nullopt},
      {"escape decoded before the rules",
       object_text(R"("\u0076":1,"user_id":"\u0041b","refresh_token":"abcdEFGH0123+-.\/=_~","updated_at":7)"),
       SharedRecord{1, "Ab", kToken, 7}},
      {"escaped blank breaks the user id rule",
       object_text(R"("v":1,"user_id":"u\u00201",)" + kRefresh + R"(,"updated_at":7)"), std::nullopt},
      {"escaped duplicate key", with_first(R"("user_\u0069d":"u2")"), std::nullopt},
      {"invalid user id", object_text(R"("v":1,"user_id":"u.1",)" + kRefresh + R"(,"updated_at":7)"), std::nullopt},
      {"short token", object_text(R"("v":1,)" + kUser + R"(,"refresh_token":"short","updated_at":7)"),
       std::nullopt},
      {"user id number", object_text(R"("v":1,"user_id":12,)" + kRefresh + R"(,"updated_at":7)"), std::nullopt},
      {"comment", "/*x*/" + kValid, std::nullopt},
      {"byte order mark", "\xef\xbb\xbf" + kValid, std::nullopt},
      {"empty", "", std::nullopt},
      {"null", "null", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"number", "1", std::nullopt},
      {"not JSON", "not json at all", std::nullopt},
      {"cut short", kValid.substr(0, kValid.size() - 1), std::nullopt},
      {"invalid UTF-8 in a skipped member", with_first("\"x\":\"\xff\""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accept_shared_record(c.text), c.expected) << c.text;
  }
}

// Mutated records never crash the reader, and whatever it accepts obeys the record's rules.
TEST(SharedRecordText, MutatedTextsAreAcceptedOnlyAsValidRecords) {
  // The fixed seed makes every run produce the same mutations, so a failure can be repeated.
  std::mt19937 random(20240611);
  // Mostly characters that matter to JSON or to the record's numbers, plus a control byte and the
  // two halves of a UTF-8 character, which are picked singly and so often leave malformed text.
  const std::string alphabet = "{}[]\",:\\ 01-9.eEvu_ntrfal\n\x01\xc3\xbc";
  const std::string seeds[] = {kValid, R"([1,"u1","abcdEFGH0123+-./=_~",7])"};
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    // Even rounds start from the object form, odd ones from the array form.
    std::string text = seeds[i % 2];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size. An insertion there appends, while erasing and overwriting
      // need an existing byte and are skipped.
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text.insert(at, 1, c); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = c; break;
      }
    }
    const auto record = accept_shared_record(text);
    if (!record) continue;
    ++accepted;
    ASSERT_EQ(record->v, 1) << text;
    // Passing the accepted values through make_shared_record applies the id and token rules a
    // second time, independently of the parser.
    ASSERT_TRUE(make_shared_record(record->user_id, record->refresh_token).has_value()) << text;
    // A record read from the array form is encoded as an object, so this also shows that both
    // forms lead to the same record.
    ASSERT_EQ(accept_shared_record(encode_shared_record(*record)), record) << text;
  }
  // Without this, a reader that refused everything would pass, since none of the checks in the
  // loop would run.
  EXPECT_GT(accepted, 0);  // some mutations (e.g. in the user id or the time) stay valid
}

TEST(SharedRecordCoordinates, SharedVault) {
  const VaultCoordinates vault = shared_vault();
  EXPECT_EQ(vault.service, "ir.quarn.desktop.signin");
  EXPECT_EQ(vault.user, "shared");
}

}  // namespace
}  // namespace shared_signin
