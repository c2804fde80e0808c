// The parser against the web-platform-tests URL data in
// tests/data/wpt-url/ (see tests/data/README.md), run as WPT runs it:
//   urltestdata.json                  new URL(input, base) and its getters
//   urltestdata-javascript-only.json  the same, lone surrogates read as U+FFFD
//   toascii.json                      new URL("https://" + input + "/x")
//   IdnaTestV2.json                   the same, with : / ? # \ percent-encoded
//   percent-encoding.json             the query of "https://doesnotmatter.invalid/?" + input (UTF-8 only)
// Every case is its own test, named after its index in the file and its input.
#include <framework/url.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using framework::parse_url;
using framework::Url;
using nlohmann::json;

// CORVANE_TEST_DATA_DIR must be defined when this file is compiled, so the directory is fixed at
// build time and doesn't depend on where the tests are run from.
std::string data_path(const std::string& file) {
    return std::string(CORVANE_TEST_DATA_DIR) + "/wpt-url/" + file;
}

// A file that can't be opened gives an empty string, not an error. The loaders turn that into an
// empty list, which WptData.IsPresent then reports. Binary mode keeps the bytes as they are on
// disk.
std::string read_file(const std::string& file) {
    std::ifstream in(data_path(file), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// JavaScript strings may hold lone surrogates, which JSON parsers refuse and
// which the URL constructor (a USVString) reads as U+FFFD: the escapes are
// replaced before parsing.
std::string replace_lone_surrogate_escapes(const std::string& text) {
    auto escape_at = [&](std::size_t i) -> int {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
            return -1;
        return std::stoi(text.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
            out += text.substr(i, 2);
            i += 2;
            continue;
        }
        int unit = escape_at(i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int next = escape_at(i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out += text.substr(i, 12);
                i += 12;
            } else {
                // Writes the escape, not the character itself, since the result is still JSON text
                // to be parsed.
                out += "\\uFFFD";
                i += 6;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A low surrogate that gets here is alone, because a valid pair is skipped in one step
            // above.
            out += "\\uFFFD";
            i += 6;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

// A test name from a case's index and the alphanumerics of its input.
std::string case_name(std::size_t index, const std::string& input) {
    std::string name = "i" + std::to_string(index);
    std::string tail;
    for (unsigned char ch : input) {
        if (tail.size() >= 40)
            break;
        // Plain ASCII ranges are used because the result must not depend on the locale; every
        // other byte, UTF-8 ones included, acts as a separator. A run of them gives one
        // underscore, and none at the start.
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
            tail += static_cast<char>(ch);
        else if (!tail.empty() && tail.back() != '_')
            tail += '_';
    }
    // An input without any ASCII letter or digit is named by its index alone.
    return tail.empty() ? name : name + "_" + tail;
}

// Makes control and non-ASCII bytes visible in failure messages.
std::string escaped(const std::string& s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char matters: as a signed char, a byte such as 0xC3 would be negative and index hex
    // out of bounds. As it is, C3 gives hex[12] and hex[3], "\xC3". Backslashes aren't doubled, so
    // the text is for reading, not for converting back.
    for (unsigned char ch : s) {
        if (ch < 0x20 || ch >= 0x7F) {
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

// Cases that cannot pass, by file and input, with the reason. A known
// exception that starts passing fails, so the list stays true.
const std::map<std::pair<std::string, std::string>, std::string>& known_exceptions() {
    // ICU 72 (Debian 12) implements UTS #46 of Unicode 15.0; toascii.json
    // already expects Unicode 16.0's mapping table.
    static const std::string unicode16 = "Unicode 16.0 IDNA mapping; ICU 72 has Unicode 15.0's";
    // The key is the file name with the exact input bytes, so an input listed for one file is
    // still checked in another. unicode16 has to be defined first, as the entries are built from
    // it.
    static const std::map<std::pair<std::string, std::string>, std::string> list = {
        // U+2F868 was disallowed before Unicode 16.0, which maps it to U+36FC.
        {{"toascii.json", "\xF0\xAF\xA1\xA8.com"}, unicode16 + " (U+2F868 disallowed before 16.0)"},
        // U+1E9E (capital sharp s) mapped to "ss" before Unicode 16.0, to U+00DF since.
        {{"toascii.json", "\xE1\xBA\x9E.com"}, unicode16 + " (U+1E9E mapped to \"ss\" before 16.0)"},
        {{"toascii.json", "\xE1\xBA\x9E.foo.com"}, unicode16 + " (U+1E9E mapped to \"ss\" before 16.0)"},
    };
    return list;
}

// The default value means the case isn't listed and its mismatches count as failures.
struct KnownException {
    bool listed = false;
    std::string reason;
};

KnownException known_exception(const std::string& file, const std::string& input) {
    // find() and end() come from separate calls, which is valid because known_exceptions() returns
    // a reference to the same static map each time.
    auto it = known_exceptions().find({file, input});
    if (it == known_exceptions().end())
        return {};
    return {true, it->second};
}

// ---- urltestdata.json ----

struct UrlCase {
    std::string file;
    std::size_t index = 0;
    std::string input;
    // Unset where the file has null: the input is then parsed on its own, which differs from
    // having an empty string as base.
    std::optional<std::string> base;
    bool failure = false;
    // Filled in only for cases that should parse; they stay empty when failure is true.
    std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
    // Not every entry gives an origin, and without one it isn't compared.
    std::optional<std::string> origin;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as UrlCase; without it, failures would show the raw bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.file << " #" << c.index << " input \"" << escaped(c.input) << "\"";
    if (c.base)
        *os << " base \"" << escaped(*c.base) << "\"";
}

// Runs when the tests are registered and again in WptData.IsPresent. A missing file gives no
// cases, while malformed JSON or a missing required key throws.
std::vector<UrlCase> load_url_cases(const std::string& file, bool javascript_only) {
    std::string text = read_file(file);
    if (text.empty())
        return {};
    // Must happen before parsing, because the JSON parser would reject the lone surrogates.
    if (javascript_only)
        text = replace_lone_surrogate_escapes(text);
    json data = json::parse(text);
    std::vector<UrlCase> cases;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const json& entry = data[i];
        // Entries that aren't objects are skipped, but i still counts them, so a test's index is
        // its position in the file.
        if (!entry.is_object())
            continue;
        UrlCase c;
        c.file = file;
        c.index = i;
        c.input = entry.at("input").get<std::string>();
        if (!entry.at("base").is_null())
            c.base = entry.at("base").get<std::string>();
        // A missing "failure" key means the input should parse.
        c.failure = entry.value("failure", false);
        // Read only here because at() throws for a missing key, and a failure entry need not have
        // the getter values.
        if (!c.failure) {
            c.href = entry.at("href");
            c.protocol = entry.at("protocol");
            c.username = entry.at("username");
            c.password = entry.at("password");
            c.host = entry.at("host");
            c.hostname = entry.at("hostname");
            c.port = entry.at("port");
            c.pathname = entry.at("pathname");
            c.search = entry.at("search");
            c.hash = entry.at("hash");
            if (entry.contains("origin"))
                c.origin = entry.at("origin").get<std::string>();
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Has no state of its own; it binds the case type, so that both data files below can run through
// the same test body.
class WptUrlTestData : public ::testing::TestWithParam<UrlCase> {};

TEST_P(WptUrlTestData, ParsesAsExpected) {
    const UrlCase& c = GetParam();
    // Looked up before any check: it decides whether mismatches are reported, and at the end
    // whether the test is skipped.
    auto exception = known_exception(c.file, c.input);

    bool ok = true;
    // Each mismatch clears ok, but is reported only for a case that isn't listed. It doesn't stop
    // the test, so one run shows all the getters that differ.
    auto check = [&](const std::string& what, const std::string& actual, const std::string& expected) {
        if (actual == expected)
            return;
        ok = false;
        if (!exception.listed)
            ADD_FAILURE() << what << ": got \"" << escaped(actual) << "\", expected \"" << escaped(expected)
                          << "\"";
    };

    // Declared out here because base_ptr points at it and the parse further down still reads it.
    Url base;
    const Url* base_ptr = nullptr;
    std::optional<base::ErrorOr<Url>> result;
    if (c.base) {
        auto parsed_base = parse_url(*c.base);
        // base_ptr stays null here, and the error is a mismatch only if the case expected success.
        if (parsed_base.is_error()) {
            // new URL(input, base) throws when the base does not parse.
            if (!c.failure)
                check("base", "failure: " + parsed_base.error().text(), "a URL");
        } else {
            base = parsed_base.release_value();
            base_ptr = &base;
        }
    }
    // If a base was given but didn't parse, the input isn't tried: without its base it would be
    // judged as an absolute URL, which isn't what the case describes.
    if (!c.base || base_ptr) {
        auto parsed = parse_url(c.input, base_ptr);
        // An expected failure must also come with a reason; an empty error text counts as a
        // mismatch.
        if (c.failure) {
            if (!parsed.is_error())
                check("result", parsed.value().serialize(), "failure");
            else if (parsed.error().text().empty())
                check("error text", "", "a reason");
        } else if (parsed.is_error()) {
            check("result", "failure: " + parsed.error().text(), c.href);
        } else {
            const Url& url = parsed.value();
            check("href", url.serialize(), c.href);
            check("protocol", url.protocol(), c.protocol);
            check("username", url.username, c.username);
            check("password", url.password, c.password);
            check("host", url.host_and_port(), c.host);
            check("hostname", url.host_text(), c.hostname);
            check("port", url.port_text(), c.port);
            check("pathname", url.pathname(), c.pathname);
            check("search", url.search(), c.search);
            check("hash", url.hash(), c.hash);
            if (c.origin)
                check("origin", url.origin(), *c.origin);
            // The serialisation parses back to itself.
            auto again = parse_url(url.serialize());
            // Parsed without the base, since a serialised URL has to be complete by itself. The
            // result is compared with this URL's own text, so it tests stability even where href
            // already differs.
            if (again.is_error())
                check("reparsed href", "failure: " + again.error().text(), c.href);
            else
                check("reparsed href", again.value().serialize(), url.serialize());
        }
    }
    // Turns the verdict round for listed cases: a mismatch becomes a skip that shows the reason,
    // and a full match becomes a failure. It has to come last, once ok has taken in every check.
    if (exception.listed) {
        if (ok)
            ADD_FAILURE() << "listed as a known exception (" << exception.reason << ") but passes: remove it";
        else
            GTEST_SKIP() << "known exception: " << exception.reason;
    }
}

std::string url_case_name(const ::testing::TestParamInfo<UrlCase>& info) {
    return case_name(info.param.index, info.param.input);
}

INSTANTIATE_TEST_SUITE_P(UrlTestData, WptUrlTestData,
                         ::testing::ValuesIn(load_url_cases("urltestdata.json", false)), url_case_name);
// Same fixture and checks as above; true switches on the surrogate replacement, which the other
// file is loaded without.
INSTANTIATE_TEST_SUITE_P(JavascriptOnly, WptUrlTestData,
                         ::testing::ValuesIn(load_url_cases("urltestdata-javascript-only.json", true)),
                         url_case_name);

// ---- toascii.json and IdnaTestV2.json ----

struct HostCase {
    std::string file;
    std::size_t index = 0;
    std::string input;                  // as in the file
    // Kept apart from input because the two differ once code points are encoded, and known
    // exceptions and test names go by the input.
    std::string url;                    // what is parsed
    std::optional<std::string> output;  // none: failure
};

// Prints the input as it stands in the file rather than the URL built from it, so that a failing
// case can be found there.
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.file << " #" << c.index << " input \"" << escaped(c.input) << "\"";
}

// encodeURIComponent of the code points that would end the host.
std::string encode_host_ending_code_points(const std::string& input) {
    std::string out;
    for (char ch : input) {
        switch (ch) {
        case ':':
            out += "%3A";
            break;
        case '/':
            out += "%2F";
            break;
        case '?':
            out += "%3F";
            break;
        case '#':
            out += "%23";
            break;
        case '\\':
            out += "%5C";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// encode_ending is what separates the two files: set for IdnaTestV2.json, whose inputs are domain
// names to be tested whole, and clear for toascii.json, whose inputs go in unchanged.
std::vector<HostCase> load_host_cases(const std::string& file, bool encode_ending) {
    std::string text = read_file(file);
    if (text.empty())
        return {};
    json data = json::parse(text);
    std::vector<HostCase> cases;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const json& entry = data[i];
        if (!entry.is_object())
            continue;
        HostCase c;
        c.file = file;
        c.index = i;
        c.input = entry.at("input").get<std::string>();
        if (encode_ending && c.input.empty())
            continue;  // WPT skips it: "https:///x" says nothing about IDNA
        c.url = "https://" + (encode_ending ? encode_host_ending_code_points(c.input) : c.input) + "/x";
        // A null output stays unset and means that the URL must be refused.
        if (!entry.at("output").is_null())
            c.output = entry.at("output").get<std::string>();
        cases.push_back(std::move(c));
    }
    return cases;
}

class WptHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(WptHost, ToAscii) {
    const HostCase& c = GetParam();
    // Looked up by the input, not by the URL made from it, since that is how known_exceptions() is
    // keyed.
    auto exception = known_exception(c.file, c.input);
    bool ok = true;
    auto check = [&](const std::string& what, const std::string& actual, const std::string& expected) {
        if (actual == expected)
            return;
        ok = false;
        if (!exception.listed)
            ADD_FAILURE() << what << ": got \"" << escaped(actual) << "\", expected \"" << escaped(expected)
                          << "\"";
    };
    auto parsed = parse_url(c.url);
    // Any successful parse is a mismatch here, whatever host came out.
    if (!c.output) {
        if (!parsed.is_error())
            check("result", parsed.value().serialize(), "failure");
    } else if (parsed.is_error()) {
        check("result", "failure: " + parsed.error().text(), *c.output);
    } else {
        const Url& url = parsed.value();
        // No port is expected, so host and hostname are both compared with the same output.
        check("host", url.host_and_port(), *c.output);
        check("hostname", url.host_text(), *c.output);
        // Shows that the host ended where it should: if part of the input had spilled into the
        // path, the path would be longer than "/x".
        check("pathname", url.pathname(), "/x");
        check("href", url.serialize(), "https://" + *c.output + "/x");
    }
    // As with the URL cases, a listed mismatch is skipped and a listed match fails, so an outdated
    // entry gets noticed.
    if (exception.listed) {
        if (ok)
            ADD_FAILURE() << "listed as a known exception (" << exception.reason << ") but passes: remove it";
        else
            GTEST_SKIP() << "known exception: " << exception.reason;
    }
}

std::string host_case_name(const ::testing::TestParamInfo<HostCase>& info) {
    return case_name(info.param.index, info.param.input);
}

// false: the inputs go into the URL as they are.
INSTANTIATE_TEST_SUITE_P(ToAscii, WptHost, ::testing::ValuesIn(load_host_cases("toascii.json", false)),
                         host_case_name);
INSTANTIATE_TEST_SUITE_P(IdnaTestV2, WptHost, ::testing::ValuesIn(load_host_cases("IdnaTestV2.json", true)),
                         host_case_name);

// ---- percent-encoding.json ----

struct EncodingCase {
    // The loader fills this struct by position, so the order of the fields matters.
    std::size_t index = 0;
    std::string input;
    std::string utf8_output;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << "#" << c.index << " \"" << escaped(c.input) << "\"";
}

std::vector<EncodingCase> load_encoding_cases() {
    std::string text = read_file("percent-encoding.json");
    if (text.empty())
        return {};
    json data = json::parse(text);
    std::vector<EncodingCase> cases;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const json& entry = data[i];
        // The object test comes first because at() throws on anything else. Entries without a
        // UTF-8 result are left out, as the parser is given no other encoding.
        if (!entry.is_object() || !entry.at("output").contains("utf-8"))
            continue;
        cases.push_back(
            {i, entry.at("input").get<std::string>(), entry.at("output").at("utf-8").get<std::string>()});
    }
    return cases;
}

class WptPercentEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(WptPercentEncoding, Utf8Query) {
    const EncodingCase& c = GetParam();
    auto parsed = parse_url("https://doesnotmatter.invalid/?" + c.input);
    // Fatal, because value() on the next line needs a successful parse.
    ASSERT_FALSE(parsed.is_error()) << parsed.error().text();
    // search() puts the '?' in front itself. The comparison relies on a non-empty query, since for
    // an empty one search() returns "" without the '?'.
    EXPECT_EQ(parsed.value().search(), "?" + c.utf8_output);
}

// Named by index alone, which is enough to keep the names unique.
INSTANTIATE_TEST_SUITE_P(PercentEncoding, WptPercentEncoding, ::testing::ValuesIn(load_encoding_cases()),
                         [](const ::testing::TestParamInfo<EncodingCase>& info) {
                             return "i" + std::to_string(info.param.index);
                         });

// ---- The data is there ----

// A missing or truncated file would otherwise pass as zero cases.
TEST(WptData, IsPresent) {
    // Lower bounds let the larger files grow without breaking this test, while the JavaScript-only
    // file must hold exactly one case. The path is printed so that a wrong data directory shows at
    // once, and EXPECT lets the other files be checked after a failure.
    EXPECT_GE(load_url_cases("urltestdata.json", false).size(), 850u) << data_path("urltestdata.json");
    EXPECT_EQ(load_url_cases("urltestdata-javascript-only.json", true).size(), 1u);
    EXPECT_GE(load_host_cases("toascii.json", false).size(), 80u);
    EXPECT_GE(load_host_cases("IdnaTestV2.json", true).size(), 2000u);
    EXPECT_GE(load_encoding_cases().size(), 6u);
}

}  // namespace
