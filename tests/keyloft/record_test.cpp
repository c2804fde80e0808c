/*
 * Pins down the record format from both ends: which user ids and tokens SharedRecord::create
 * accepts, the exact JSON that to_json emits, and which texts decode_record turns back into a
 * record. The create and decode tests walk tables whose rows pair an input with its expected
 * outcome, and SCOPED_TRACE names the row that fails. The round trip feeds to_json output to
 * decode_record, so the two have to change together. The last test runs a directory of JSON files
 * through decode_record to check its parser on inputs the tables do not list.
 */
#include <keyloft/record.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using keyloft::decode_record;
using keyloft::SharedRecord;

// Exactly as long as the shortest token that create accepts, so a row that appends characters to
// it passes or fails because of those characters and not because of its length.
const std::string kToken = "abcdefghijklmnop";  // 16 bytes

TEST(SharedRecordCreate, ValidityRules) {
    struct Case {
        std::string user_id;
        std::string token;
        bool valid;
    };
    // The rows sit on both sides of the limits: 1 to 64 bytes for the user id, 16 to 4096 for the
    // token. \xC3\xBC is a single letter in UTF-8 but two bytes outside ASCII, and both fields
    // refuse it. The last row passes its length, 8 + 1 + 8 = 17, because a plain literal would end
    // at the NUL and be refused for having 8 bytes instead of for the NUL.
    const Case cases[] = {
        {std::string(64, 'u'), kToken, true},
        {std::string(65, 'u'), kToken, false},
        {"", kToken, false},
        {"Az09_-", kToken, true},
        {"a b", kToken, false},
        {"a.b", kToken, false},
        {"a+b", kToken, false},
        {"\xC3\xBC", kToken, false},
        {"u", std::string(16, 't'), true},
        {"u", std::string(4096, 't'), true},
        {"u", std::string(15, 't'), false},
        {"u", std::string(4097, 't'), false},
        {"u", kToken + "~+/=-._", true},
        {"u", kToken + "%", false},
        {"u", kToken + ",", false},
        {"u", kToken + " ", false},
        {"u", kToken + "\n", false},
        {"u", kToken + "\xC3\xBC", false},
        {"u", std::string("abcdefgh\0ijklmnop", 17), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("user_id=" + c.user_id + " token=" + c.token);
        // The third argument takes the place of the clock, so updated_at is a fixed 42 that can be
        // compared exactly.
        auto record = SharedRecord::create(c.user_id, c.token, [] { return int64_t{42}; });
        ASSERT_EQ(record.has_value(), c.valid);
        if (record) {
            EXPECT_EQ(record->v, 1);
            EXPECT_EQ(record->user_id, c.user_id);
            EXPECT_EQ(record->refresh_token, c.token);
            EXPECT_EQ(record->updated_at, 42);
        }
    }
}

TEST(SharedRecordCreate, TakesTheWallClock) {
    // Reading the clock before and after the call brackets the stamp, so the comparison needs no
    // tolerance.
    int64_t before = keyloft::now_ms();
    auto record = SharedRecord::create("u", kToken);
    ASSERT_TRUE(record);
    EXPECT_GE(record->updated_at, before);
    EXPECT_LE(record->updated_at, keyloft::now_ms());
    // 1.6e12 milliseconds after 1970 falls in September 2020. A count in seconds would be near
    // 1.7e9 and a count since boot far smaller still, so a wrong unit or a wrong clock fails here.
    EXPECT_GT(before, int64_t{1'600'000'000'000});
}

TEST(SharedRecordJson, ExactTextAndFraming) {
    SharedRecord record{1, "user-7", kToken, -12};
    // Compared as text, so a different member order or an added space fails here although
    // decode_record would accept it.
    EXPECT_EQ(record.to_json(),
              R"({"v":1,"user_id":"user-7","refresh_token":"abcdefghijklmnop","updated_at":-12})");
    for (int64_t at : {int64_t{0}, int64_t{1735689600000}, INT64_MIN, INT64_MAX}) {
        SharedRecord r{1, std::string(64, 'x'), std::string(4096, '~'), at};
        std::string json = r.to_json();
        // 53 is the fixed part: braces, names, quotes, colons, commas and the one-digit version.
        // With at = 0 the whole is 53 + 64 + 4096 + 1 = 4214 bytes; INT64_MIN has 20 characters
        // and gives 4233, the longest text of a valid record.
        EXPECT_EQ(json.size(), 53 + r.user_id.size() + r.refresh_token.size() + std::to_string(at).size());
        auto back = decode_record(json);
        ASSERT_TRUE(back) << json.substr(0, 80);
        EXPECT_EQ(*back, r);
    }
    // Characters the rules never admit are still escaped as JSON, "/" is not.
    SharedRecord odd{1, "a\"b\\c\n\x01", "x/y", 0};
    EXPECT_EQ(odd.to_json(), R"({"v":1,"user_id":"a\"b\\c\n\u0001","refresh_token":"x/y","updated_at":0})");
}

TEST(SharedRecordDecode, Table) {
    // The quotes are part of t, so the rows splice it in as a complete JSON string.
    const std::string t = "\"" + kToken + "\"";
    struct Case {
        std::string text;
        std::optional<int64_t> updated_at;  // nullopt: no record
    };
    // Rows that decode show what is optional: member order, surrounding JSON whitespace, unknown
    // members of any shape, and updated_at, which reads as 0 when missing. Names match exactly, so
    // "V" and "user_id " count as unknown. The array form is version, user id, token and an
    // optional time. Among the refused rows, 257 would pass as 1 if the version were cut to eight
    // bits, 9223372036854775808 is one above INT64_MAX, and a repeated known member is refused
    // even when both values agree.
    const Case cases[] = {
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":5})", 5},
        {R"({"updated_at":5,"refresh_token":)" + t + R"(,"user_id":"u1","v":1})", 5},
        {" \t\r\n"
         R"({"v":1,"user_id":"u1","refresh_token":)" +
             t + "}\n \t\r",
         0},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + "}", 0},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"x":{"a":[1,{"b":null}],"v":2},"y":[[]]})", 0},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"V":"no","user_id ":1.5,"z":true})", 0},
        {R"({"v":1,"user_id":"\u0075\u0031","refresh_token":)" + t + "}", 0},  // escapes decoded
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":-9223372036854775808})",
         INT64_MIN},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":9223372036854775807})",
         INT64_MAX},
        {"[1,\"u1\"," + t + "]", 0},
        {"[1,\"u1\"," + t + ",77]", 77},
        // rejected
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {R"({"v":2,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":0,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1.0,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1e0,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":-1,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":257,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":"1","user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":true,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":null,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":[1],"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1,"user_id":{"id":"u1"},"refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1,"user_id":7,"refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1,"user_id":"u1","user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1,"v":1,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":1,"updated_at":1})",
         std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":1.5})", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":9223372036854775808})",
         std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":-9223372036854775809})",
         std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":null})", std::nullopt},
        {R"({"v":1,"user_id":"u1"})", std::nullopt},
        {R"({"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1,"refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1,"user_id":"u.1","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":"short"})", std::nullopt},
        {R"({"v":1,"user_id":"\u00fc","refresh_token":)" + t + "}", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + "}x", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + "}{}", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + "} /", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + "}\f", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + ",}", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t, std::nullopt},
        {"\xEF\xBB\xBF"
         R"({"v":1,"user_id":"u1","refresh_token":)" +
             t + "}",
         std::nullopt},
        {"\f"
         R"({"v":1,"user_id":"u1","refresh_token":)" +
             t + "}",
         std::nullopt},
        {"[1,\"u1\"]", std::nullopt},
        {"[1,\"u1\"," + t + ",1,2]", std::nullopt},
        {"[1,\"u1\"," + t + ",1.0]", std::nullopt},
        {"[1,\"u1\"," + t + ",[]]", std::nullopt},
        {"[2,\"u1\"," + t + "]", std::nullopt},
        {"[\"u1\",1," + t + "]", std::nullopt},
        {"\"" + kToken + "\"", std::nullopt},
        {"1", std::nullopt},
        {"null", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + "} // c", std::nullopt},
        // a NUL ends no text: what follows it still counts
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + std::string("}\0junk", 6), std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + std::string("}\0", 2), std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + t + std::string("} \0 ", 4), std::nullopt},
        {"[1,\"u1\"," + t + std::string("]\0[]", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto record = decode_record(c.text);
        // Stops the test on a mismatch, which also makes the dereference of c.updated_at below
        // valid: a record is present only if the row expects one.
        ASSERT_EQ(record.has_value(), c.updated_at.has_value());
        if (record) {
            EXPECT_EQ(record->v, 1);
            EXPECT_EQ(record->user_id, "u1");
            EXPECT_EQ(record->refresh_token, kToken);
            EXPECT_EQ(record->updated_at, *c.updated_at);
        }
    }
}

// Each JSONTestSuite file on its own is never a record; spliced in as the value of a
// skipped member of a valid record it shows the parser's verdict: y_ must still give
// the record, n_ must give none, i_ only must not crash.
TEST(SharedRecordDecode, JsonTestSuite) {
    // The directory is fixed at compile time. If it is missing, directory_iterator throws and the
    // test fails instead of passing with nothing checked.
    const std::filesystem::path dir = std::filesystem::path(CORVANE_TEST_DATA_DIR) / "jsontestsuite";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".json")
            continue;
        std::string name = entry.path().filename().string();
        // Binary mode and a stringstream keep the bytes as they are, including NULs and invalid
        // UTF-8, which a line-wise or formatted read could change.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_FALSE(decode_record(content.str())) << name;
        // The file's text becomes the value of "x", so a file holding [1] yields ..."x":[1]}. An
        // empty file leaves "x":} and must be refused.
        auto spliced = decode_record(R"({"v":1,"user_id":"u1","refresh_token":")" + kToken + R"(","x":)" +
                                     content.str() + "}");
        if (name.starts_with("y_")) {
            EXPECT_TRUE(spliced) << name;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(spliced) << name;
        }
        ++files;
    }
    // Without a lower bound, an empty or half-copied directory would let the loop pass with little
    // or nothing tested.
    EXPECT_GT(files, 300u);
}

}  // namespace
