// Payload validation as every JSON body meets it, and the argument readers on
// what it lets through.
#include <framework/payload.h>

#include <gtest/gtest.h>

#include <string>

namespace framework {
namespace {

using nlohmann::json;

// The view covers only the text, so the padding is not part of the document; the second argument
// is the size of the whole buffer.
base::ErrorOr<void> validate(const std::string& text) {
    // As the channel hands bodies over: padded, so no copy is made.
    std::string padded = text + std::string(kPayloadPadding, ' ');
    return validate_json_payload(std::string_view(padded.data(), text.size()), padded.size());
}

// nested(2) gives "[[]]": the number of arrays open at the innermost point equals `levels`.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(Payload, AcceptsOneWholeDocumentNoDeeperThanTheLimit) {
    const std::string after = "invalid invoke payload: bytes after the JSON document";
    const std::string deep = "invalid invoke payload: nested deeper than 128 levels";
    const std::string reader = "invalid invoke payload: [json.exception.parse_error";
    struct Case {
        std::string text;
        std::string error;  // empty: accepted; `reader`: refused with the DOM reader's own words
    };
    // Both sides of the nesting limit are covered: 128 levels pass and 129 fail, and an object
    // around 200 arrays counts as 201. Texts with a NUL pass their length, 17 being 12 for the
    // object, 1 for the NUL and 4 for "junk", because a plain literal would end at the NUL.
    const Case cases[] = {
        {R"({"text":"a"})", ""},
        {" \n{\"text\":\"a\"}\r\n\t ", ""},
        {"[1,2.5,-3e4,true,false,null,\"\\u00e9\\ud83d\\ude00\"]", ""},
        {"18446744073709551615", ""},
        {"18446744073709551616", ""},  // past 64 bits: kept as floating point
        {"[100000000000000000000]", ""},
        {"\xEF\xBB\xBF{}", ""},  // a byte order mark, which the DOM reader skips
        {"\"[{\\\"\"", ""},
        {nested(kMaxNesting), ""},
        {nested(kMaxNesting + 1), deep},
        {nested(100000), deep},
        {"{\"a\":" + nested(200) + "}", deep},
        {std::string("{\"text\":\"a\"}\0junk", 17), after},
        {std::string("{}\0", 3), after},
        {"{} {}", reader},
        {"{\"text\":\"a\"} 1", reader},
        {"\"\xff\"", reader},
        {"{\"a\":1,}", reader},
        {"   ", reader},
    };
    for (const auto& c : cases) {
        auto result = validate(c.text);
        // One case holds the byte 0xff, which is not UTF-8; dump() would throw on it without the
        // replace handler.
        EXPECT_EQ(result.is_error(), !c.error.empty())
            << json(c.text).dump(-1, 32, false, json::error_handler_t::replace);
        // Compared as a prefix, because the reader's message goes on with details of its own.
        if (result.is_error() && !c.error.empty()) {
            EXPECT_TRUE(result.error().text().starts_with(c.error)) << result.error().text();
        }
    }
}

TEST(Payload, ValidatesUnpaddedInputAndRefusesTooLarge) {
    std::string text = R"({"s":")" + std::string(100000, 'x') + "\"}";
    // Here the buffer ends with the text, so the validator has no padding to rely on.
    EXPECT_FALSE(validate_json_payload(text, text.size()).is_error());
    // One byte over the limit. Blanks alone would also be refused by the reader, so the exact
    // message below shows that the size is what was reported.
    std::string large(kMaxPayloadBytes + 1, ' ');
    auto result = validate_json_payload(large, large.size());
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().text(), "invalid invoke payload: larger than 67108864 bytes");
}

TEST(Payload, DecodesWhatItAccepted) {
    // In the expected value the outer braces form an object, since their one element is a pair
    // starting with a string; the inner braces form an array.
    EXPECT_EQ(decode_json_payload(R"({"a":[1,"x",null]})"), json({{"a", {1, "x", nullptr}}}));
    EXPECT_TRUE(decode_json_payload("18446744073709551616").is_number_float());
}

TEST(Arguments, ReadKindAndRangeOfEachKey) {
    const std::string command = "cmd";
    Payload payload = decode_json_payload(R"({"s":"hi","n":1.5,"u":7,"neg":-1,"big":1e20,"nil":null})");
    Arguments args(command, payload);
    EXPECT_EQ(args.required_string("s").value(), "hi");
    EXPECT_EQ(args.optional_number("n").value(), 1.5);
    EXPECT_EQ(args.optional_u64("u").value(), 7u);
    EXPECT_FALSE(args.optional_string("missing").value().has_value());
    // The optional readers treat null like a missing key, while required_value only asks that the
    // key is present and returns the null itself.
    EXPECT_FALSE(args.optional_string("nil").value().has_value());
    EXPECT_EQ(args.required_value("nil").value(), json());
    EXPECT_EQ(args.required_string("missing").error().text(),
              "invalid args `missing` for command `cmd`: command cmd missing required key missing");
    // The -1 must be reported, not wrapped round to 18446744073709551615.
    EXPECT_EQ(args.optional_u64("neg").error().text(),
              "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected a non-negative "
              "integer up to 18446744073709551615");
    // 1e20 lies above the largest 64-bit value, about 1.8e19.
    EXPECT_TRUE(args.optional_u64("big").is_error());
    // A bytes payload has no keys, so the error names the kind of payload instead of calling the
    // key missing.
    Payload bytes = Bytes{1, 2};
    EXPECT_EQ(
        Arguments(command, bytes).required_string("s").error().text(),
        "invalid args `s` for command `cmd`: command cmd expected a value for key s but the IPC call used "
        "a bytes payload");
}

}  // namespace
}  // namespace framework
