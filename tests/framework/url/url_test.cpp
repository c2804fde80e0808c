// Focused tests of what the program relies on from the URL parser: absolute
// addresses, lower-cased scheme and host, IDNA, IP addresses, default ports,
// path normalisation, serialisation, origins and refusals.
#include <framework/url.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using framework::parse_host;
using framework::parse_url;
using framework::PercentEncodeSet;
using framework::Url;

// Records a refused input as a non-fatal failure with the parser's reason and returns a default
// Url, so the caller's remaining expectations still run. The ASSERT_ macros can't be used here,
// because they return without a value. base is passed on unchanged; null means the input must be
// absolute.
Url must_parse(std::string_view input, const Url* base = nullptr) {
    auto result = parse_url(input, base);
    if (result.is_error()) {
        ADD_FAILURE() << "\"" << input << "\" did not parse: " << result.error().text();
        return Url{};
    }
    return result.release_value();
}

// Goes through must_parse, so a refused input is reported there with its reason before the
// caller's comparison fails as well.
std::string href(std::string_view input) {
    return must_parse(input).serialize();
}

// Parses without a base, so a relative reference counts as refused too. It doesn't tell why;
// InvalidInputIsAnErrorWithAReason looks at the reasons.
bool refused(std::string_view input) {
    return parse_url(input).is_error();
}

TEST(Url, PlatformAddressIsLowerCasedAndDropsDefaultPort) {
    Url url = must_parse("HTTPS://APP.Corvane.TEST:443/x");
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.host, "app.corvane.test");
    // 443 is https's default, so the port is absent rather than stored as 443, and neither
    // serialize() nor origin() has one to print.
    EXPECT_FALSE(url.port.has_value());
    EXPECT_EQ(url.path, "/x");
    EXPECT_FALSE(url.query.has_value());
    EXPECT_FALSE(url.fragment.has_value());
    EXPECT_EQ(url.serialize(), "https://app.corvane.test/x");
    EXPECT_EQ(url.origin(), "https://app.corvane.test");
    EXPECT_TRUE(url.is_special());
}

TEST(Url, SubDomainAndPathKeepTheirCase) {
    Url url = must_parse("https://Play.APP.corvane.test/Some/Path?Q=1#Frag");
    EXPECT_EQ(url.host_text(), "play.app.corvane.test");
    EXPECT_EQ(url.path, "/Some/Path");
    EXPECT_EQ(url.query, "Q=1");
    EXPECT_EQ(url.fragment, "Frag");
    // With true, serialize() leaves out the fragment: "#Frag" is gone while "?Q=1" stays.
    EXPECT_EQ(url.serialize(true), "https://play.app.corvane.test/Some/Path?Q=1");
    EXPECT_EQ(url.origin(), "https://play.app.corvane.test");
}

TEST(Url, NonDefaultPortIsKept) {
    Url url = must_parse("https://app.corvane.test:8443/");
    EXPECT_EQ(url.port, 8443);
    EXPECT_EQ(url.host_and_port(), "app.corvane.test:8443");
    EXPECT_EQ(url.origin(), "https://app.corvane.test:8443");
    EXPECT_EQ(must_parse("http://h:443/").port, 443);  // 443 is only https's default
    EXPECT_FALSE(must_parse("http://h:80/").port.has_value());
    EXPECT_FALSE(must_parse("wss://h:443/").port.has_value());
    // The port is compared as a number: 0080 reads as 80, http's default, and is dropped. On the
    // next line a colon without digits gives no port at all.
    EXPECT_EQ(href("http://h:0080/"), "http://h/");
    EXPECT_EQ(href("http://h:/"), "http://h/");
}

TEST(Url, EmptyPathOfSpecialUrlIsSlash) {
    EXPECT_EQ(href("https://app.corvane.test"), "https://app.corvane.test/");
    // The slash goes in before the query, even though the '?' directly follows the host.
    EXPECT_EQ(href("https://app.corvane.test?x"), "https://app.corvane.test/?x");
}

TEST(Url, CredentialsArePercentEncoded) {
    // The last '@' ends the credentials and the first ':' splits them. The username is therefore
    // "us er" and the password "p@ss:w", whose own '@' and ':' become %40 and %3A so that the
    // serialised URL splits the same way again.
    Url url = must_parse("https://us er:p@ss:w@h/");
    EXPECT_EQ(url.username, "us%20er");
    EXPECT_EQ(url.password, "p%40ss%3Aw");
    EXPECT_EQ(url.host, "h");
    EXPECT_TRUE(url.includes_credentials());
    EXPECT_EQ(url.serialize(), "https://us%20er:p%40ss%3Aw@h/");
    // The origin is made of scheme, host and port, so the credentials don't show up in it.
    EXPECT_EQ(url.origin(), "https://h");
}

TEST(Url, HostIsRefusedWhereTheStandardRefusesIt) {
    // A special URL needs a host that isn't empty. Credentials or a port around the gap, as in the
    // next lines, don't make up for it.
    EXPECT_TRUE(refused("http://"));
    EXPECT_TRUE(refused("https://"));
    EXPECT_TRUE(refused("http://user@/"));
    EXPECT_TRUE(refused("http://:80/"));
    EXPECT_TRUE(refused("http://a b/"));
    EXPECT_TRUE(refused("http://a<b/"));
    EXPECT_TRUE(refused("http://a^b/"));
    EXPECT_TRUE(refused("http://a|b/"));
    // "%b/" is no complete escape, so the '%' survives percent-decoding and is itself forbidden in
    // a host. In the next line the escape is valid but decodes to a NUL.
    EXPECT_TRUE(refused("http://a%b/"));
    EXPECT_TRUE(refused("http://a%00b/"));
    EXPECT_TRUE(refused("http://a%41%2fb/"));  // a percent-decoded '/' is forbidden too
    EXPECT_TRUE(refused("http://\xC2\xAD/"));  // maps to nothing
    EXPECT_TRUE(refused("http://xn--/"));      // invalid Punycode
    EXPECT_TRUE(refused("http://\xEF\xBF\xBD/"));
    EXPECT_TRUE(refused("http://\xFF/"));           // invalid UTF-8 reads as U+FFFD, which IDNA disallows
    EXPECT_TRUE(refused("http://a\xE2\x80\x8D/"));  // a zero-width joiner out of context (CheckJoiners)
    // The literal is split because a hex escape takes in every hex digit after it: "\x90a" would
    // be read as one escape.
    EXPECT_TRUE(refused("http://\xD7\x90"
                        "a/"));  // Hebrew then Latin in one label (CheckBidi)
    // Not refusals, though they look odd: special URLs skip any number of
    // slashes before the host, and IDNA drops soft hyphens and zero-width spaces.
    EXPECT_EQ(href("http:///x"), "http://x/");
    // The C++ escapes stand for two backslashes, which a special scheme reads as slashes.
    EXPECT_EQ(href("http:\\\\x/"), "http://x/");
    // C2 AD is the soft hyphen, E2 80 8B the zero-width space and E3 80 82 the ideographic full
    // stop. The first two vanish and the last becomes '.', which leaves the trailing dot of
    // "example.com.".
    EXPECT_EQ(href("http://exa\xC2\xADmple\xE2\x80\x8B.com\xE3\x80\x82/"), "http://example.com./");
}

TEST(Url, InvalidInputIsAnErrorWithAReason) {
    // The first five have no scheme and no base to borrow one from. The others break a port (above
    // 65535, or not digits), an IPv6 address (unclosed, or two "::") or an IPv4 address.
    // 0x100000000 is 2^32, one more than four bytes can hold, and 256 is too large for one part.
    for (std::string_view input : {"", "   ", "app.corvane.test", "/relative", "//host/x", "http://h:65536/",
                                   "http://h:8o/", "http://[::1/", "http://[::1::2]/", "http://1.2.3.256/",
                                   "http://0x100000000/", "http://1.2.3.4.5/", "https://[v1.x]/"}) {
        auto result = parse_url(input);
        // Fatal, because the next lines read error(), which makes sense only for a failed parse.
        // The streamed message is evaluated only when the assertion fails, so value() is reached
        // just when there is a value.
        ASSERT_TRUE(result.is_error()) << "\"" << input << "\" parsed as " << result.value().serialize();
        EXPECT_TRUE(result.error().text().starts_with("invalid URL: ")) << result.error().text();
        // The text must go on after the prefix; the bare prefix would satisfy the line above but
        // give no reason.
        EXPECT_GT(result.error().text().size(), std::string("invalid URL: ").size());
    }
    EXPECT_EQ(parse_url("http://h:65536/").error().text(), "invalid URL: port out of range");
    EXPECT_EQ(parse_url("nohost").error().text(), "invalid URL: missing scheme");
}

TEST(Url, InternationalisedHostsGoToAscii) {
    // C3 BC is "ü". The literal is split after it because the 'c' of "cher" would otherwise count
    // as another digit of the hex escape; the same holds for "com" further down.
    EXPECT_EQ(must_parse("https://B\xC3\xBC"
                         "cher.example/")
                  .host,
              "xn--bcher-kva.example");
    EXPECT_EQ(must_parse("https://fa\xC3\x9F.de/").host, "xn--fa-hia.de");  // non-transitional: ß stays
    EXPECT_EQ(must_parse("https://EXAMPLE\xE3\x80\x82"
                         "com/")
                  .host,
              "example.com");                                     // ideographic full stop
    EXPECT_EQ(must_parse("https://%E2%80%A0/").host, "xn--lvg");  // percent-decoded first
    // A label that is already Punycode is lower-cased and kept, not encoded a second time.
    EXPECT_EQ(must_parse("https://XN--BCHER-KVA.example/").host, "xn--bcher-kva.example");
    EXPECT_EQ(must_parse("https://a--b.-x-.xn--zca/").host, "a--b.-x-.xn--zca");  // CheckHyphens=false
    EXPECT_EQ(must_parse("https://x..y./").host, "x..y.");                        // empty labels are fine
}

TEST(Url, Ipv4Hosts) {
    EXPECT_EQ(must_parse("http://192.168.0.1/").host, "192.168.0.1");
    // Parts may be hexadecimal or octal: 0xC0 is 192 and 0250 is 2*64 + 5*8 = 168. The last part
    // fills the bytes that are left, here two, so 1 becomes 0.1.
    EXPECT_EQ(must_parse("http://0xC0.0250.1/").host, "192.168.0.1");
    // A single number fills all four bytes: 192*2^24 + 168*2^16 + 0*2^8 + 1 = 3232235521.
    EXPECT_EQ(must_parse("http://3232235521/").host, "192.168.0.1");
    // The last part fills three bytes here, so 1 becomes 0.0.1.
    EXPECT_EQ(must_parse("http://127.1/").host, "127.0.0.1");
    EXPECT_EQ(must_parse("http://127.0.0.1./").host, "127.0.0.1");
    // The escapes decode to "127" before the host is tested for being an address, so an escaped
    // address can't pass as a name. The full-width digits below are likewise mapped to ASCII
    // first.
    EXPECT_EQ(must_parse("http://%31%32%37.0.0.1/").host, "127.0.0.1");
    EXPECT_EQ(must_parse("http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/").host,
              "127.0.0.1");                                        // full-width
    EXPECT_EQ(must_parse("http://1.2.3.09x/").host, "1.2.3.09x");  // last label is no number
    EXPECT_TRUE(refused("http://1.2.3.09/"));                      // 09 is not octal
    EXPECT_TRUE(refused("http://foo.1/"));                         // ends in a number, not an address
    // Non-special schemes have opaque hosts: no IPv4 parsing.
    EXPECT_EQ(must_parse("sc://0x7f.1/").host, "0x7f.1");
}

TEST(Url, Ipv6Hosts) {
    EXPECT_EQ(must_parse("http://[::1]:8080/").host, "[::1]");
    EXPECT_EQ(must_parse("http://[::1]:8080/").origin(), "http://[::1]:8080");
    EXPECT_EQ(must_parse("http://[0:0:0:0:0:0:0:1]/").host, "[::1]");
    // There are two runs of two zero pieces. On a tie the first is shortened to "::" and the
    // second is written out; hex digits come out in lower case.
    EXPECT_EQ(must_parse("http://[2001:DB8:0:0:1:0:0:1]/").host, "[2001:db8::1:0:0:1]");
    // "::" stands for the two missing pieces, giving 1:0:0:2:0:0:3:0. The output shortens the
    // first of the two equal runs, so the "::" moves from where the input had it.
    EXPECT_EQ(must_parse("http://[1:0:0:2::3:0]/").host, "[1::2:0:0:3:0]");
    // The dotted tail fills two pieces: 192.168 is c0a8 and 0.1 is 0001, written without leading
    // zeros as 1.
    EXPECT_EQ(must_parse("http://[::ffff:192.168.0.1]/").host, "[::ffff:c0a8:1]");
    EXPECT_EQ(must_parse("http://[1:2:3:4:5:6:7:8]/").host, "[1:2:3:4:5:6:7:8]");
    EXPECT_EQ(must_parse("http://[::]/").host, "[::]");
    // Brackets mean IPv6 in non-special schemes as well, unlike dotted IPv4, which stays text
    // there.
    EXPECT_EQ(must_parse("sc://[::1]/").host, "[::1]");
    EXPECT_TRUE(refused("http://[1:2:3:4:5:6:7:8:9]/"));
    EXPECT_TRUE(refused("http://[:1]/"));
    EXPECT_TRUE(refused("http://[1::2::3]/"));
    // An embedded IPv4 tail is stricter than an IPv4 host: it needs exactly four parts, and the
    // next line shows that a leading zero is refused.
    EXPECT_TRUE(refused("http://[::1.2.3]/"));
    EXPECT_TRUE(refused("http://[::01.2.3.4]/"));
    // Escapes aren't decoded inside brackets, so %3A doesn't count as a colon.
    EXPECT_TRUE(refused("http://[%3A%3A1]/"));
}

TEST(Url, ParseHostOnItsOwn) {
    EXPECT_EQ(parse_host("APP.Corvane.TEST").value(), "app.corvane.test");
    EXPECT_EQ(parse_host("[0::1]").value(), "[::1]");
    EXPECT_EQ(parse_host("0x7f.1").value(), "127.0.0.1");
    EXPECT_EQ(parse_host("M\xC3\xBCnchen.de").value(), "xn--mnchen-3ya.de");
    // false asks for the opaque host of a non-special scheme: the text isn't read as IPv4, and an
    // empty host is allowed. Left out, the argument means a special host, which must not be empty.
    EXPECT_EQ(parse_host("0x7f.1", false).value(), "0x7f.1");
    EXPECT_EQ(parse_host("", false).value(), "");
    EXPECT_TRUE(parse_host("").is_error());
    EXPECT_TRUE(parse_host("a:b").is_error());
    // Opaque hosts still refuse forbidden code points such as the space.
    EXPECT_TRUE(parse_host("a b", false).is_error());
}

TEST(Url, PathNormalisation) {
    // "." adds nothing and ".." removes the segment before it: a, then b, then b removed, then c,
    // giving /a/c.
    EXPECT_EQ(must_parse("https://h/a/./b/../c").path, "/a/c");
    // %2e counts as a dot in either case, so b is removed by "%2E%2e" and c by the final "..". A
    // dot segment at the end leaves a trailing slash: "/a/", not "/a".
    EXPECT_EQ(must_parse("https://h/a/%2e/b/%2E%2e/c/..").path, "/a/");
    // At the root ".." has nothing to remove and is ignored.
    EXPECT_EQ(must_parse("https://h/../../x").path, "/x");
    EXPECT_EQ(must_parse("https://h\\a\\b").path, "/a/b");  // backslash is a slash in special URLs
    EXPECT_EQ(must_parse("sc://h/a\\b").path, "/a\\b");     // but not in non-special ones
    EXPECT_TRUE(refused("sc://h\\a"));                      // where it is a forbidden host code point
    EXPECT_EQ(must_parse("https://h/a b/{c}`\"<>").path, "/a%20b/%7Bc%7D%60%22%3C%3E");
    EXPECT_EQ(must_parse("https://h/\xC3\xA9").path, "/%C3%A9");
    EXPECT_EQ(must_parse("https://h/%zz%41").path, "/%zz%41");  // existing escapes are kept as they are
}

TEST(Url, FileUrlsAndWindowsDriveLetters) {
    // "C|" is normalised to "C:". The first ".." removes x; the second would remove the drive
    // letter, which is kept, so y lands directly under it.
    EXPECT_EQ(href("file:///C|/x/../../y"), "file:///C:/y");
    EXPECT_EQ(href("file:c:\\foo\\bar"), "file:///c:/foo/bar");
    // For file URLs localhost means the same as no host, so it's dropped; the other host name two
    // lines down is kept and lower-cased.
    EXPECT_EQ(href("file://localhost/etc/hosts"), "file:///etc/hosts");
    // Where the host would stand, "C:" is read as a drive letter that starts the path, not as host
    // "C" with an empty port.
    EXPECT_EQ(href("file://C:/x"), "file:///C:/x");
    EXPECT_EQ(href("FILE://Host.Example/share"), "file://host.example/share");
    Url base = must_parse("file:///C:/dir/page.html");
    // A path that starts with a slash replaces the base's path but keeps its drive letter.
    EXPECT_EQ(must_parse("/other", &base).serialize(), "file:///C:/other");
    // Resolved against /C:/dir/: the first ".." removes dir, and the other two stop at the drive
    // letter.
    EXPECT_EQ(must_parse("..\\..\\..\\up", &base).serialize(), "file:///C:/up");
    EXPECT_EQ(must_parse("file:///x").origin(), "null");
}

TEST(Url, RelativeResolution) {
    Url base = must_parse("https://app.corvane.test/a/b/c?q#f");
    // The last segment of the base's path, c, is dropped before d is added; the base's query and
    // fragment don't carry over.
    EXPECT_EQ(must_parse("d", &base).serialize(), "https://app.corvane.test/a/b/d");
    EXPECT_EQ(must_parse("../d", &base).serialize(), "https://app.corvane.test/a/d");
    EXPECT_EQ(must_parse("/d", &base).serialize(), "https://app.corvane.test/d");
    // A lone query keeps the whole path, c included, and replaces the query. A lone fragment, next
    // line, keeps the query too, and an empty reference gives the base without its fragment.
    EXPECT_EQ(must_parse("?z", &base).serialize(), "https://app.corvane.test/a/b/c?z");
    EXPECT_EQ(must_parse("#g", &base).serialize(), "https://app.corvane.test/a/b/c?q#g");
    EXPECT_EQ(must_parse("", &base).serialize(), "https://app.corvane.test/a/b/c?q");
    EXPECT_EQ(must_parse("//other.test/x", &base).serialize(), "https://other.test/x");
    EXPECT_EQ(must_parse("https:d", &base).serialize(), "https://app.corvane.test/a/b/d");  // same scheme
    // With another special scheme the input is absolute, so d becomes the host instead of a path
    // segment.
    EXPECT_EQ(must_parse("http:d", &base).serialize(), "http://d/");
    EXPECT_EQ(must_parse("wss://x.test", &base).serialize(), "wss://x.test/");
    Url opaque = must_parse("mailto:someone@example.test");
    // An opaque path has no segments to resolve against, so "x" is refused while a lone fragment
    // is accepted.
    EXPECT_TRUE(parse_url("x", &opaque).is_error());
    EXPECT_EQ(must_parse("#top", &opaque).serialize(), "mailto:someone@example.test#top");
}

TEST(Url, NonSpecialAndOpaquePaths) {
    Url url = must_parse("corvane-app://Local.Host/Page?x#y");
    EXPECT_FALSE(url.is_special());
    EXPECT_EQ(url.host, "Local.Host");  // opaque host: case kept
    EXPECT_EQ(url.path, "/Page");
    EXPECT_EQ(url.origin(), "null");

    Url data = must_parse("data:text/plain,Hi\x01There \x01");
    EXPECT_TRUE(data.has_opaque_path);
    EXPECT_FALSE(data.host.has_value());
    // The inner control character is percent-encoded, while the slash and comma stay as they are.
    EXPECT_EQ(data.path, "text/plain,Hi%01There");  // trailing controls and spaces are trimmed
    EXPECT_EQ(data.serialize(), "data:text/plain,Hi%01There");

    Url about = must_parse("about:blank");
    EXPECT_TRUE(about.has_opaque_path);
    EXPECT_EQ(about.path, "blank");
    EXPECT_EQ(about.origin(), "null");

    Url empty_host = must_parse("sc:///x");
    EXPECT_EQ(empty_host.host, "");
    EXPECT_EQ(empty_host.serialize(), "sc:///x");

    Url slash_path = must_parse("web+demo:/.//not-a-host/");
    EXPECT_FALSE(slash_path.host.has_value());
    EXPECT_EQ(slash_path.path, "//not-a-host/");
    EXPECT_EQ(slash_path.serialize(), "web+demo:/.//not-a-host/");
}

TEST(Url, QueryAndFragmentEncoding) {
    Url url = must_parse("https://h/?a b'\"#c d`");
    EXPECT_EQ(url.query, "a%20b%27%22");  // special: ' is encoded
    EXPECT_EQ(url.fragment, "c%20d%60");
    EXPECT_EQ(must_parse("sc://h/?a'b").query, "a'b");
    // search() is empty both for an empty query and for none, so serialize() has to show that the
    // '?' is kept. hash() behaves the same way below.
    EXPECT_EQ(must_parse("https://h/?").search(), "");
    EXPECT_EQ(must_parse("https://h/?").serialize(), "https://h/?");
    EXPECT_EQ(must_parse("https://h/#").hash(), "");
    EXPECT_EQ(must_parse("https://h/#").serialize(), "https://h/#");
}

TEST(Url, InputClean_up) {
    // Controls and spaces are trimmed from both ends only, but tabs and line breaks are removed
    // anywhere, which joins "p", "a" and "th" into "path".
    EXPECT_EQ(href("  \x01https://h/\tp\na\rth \x1F"), "https://h/path");
    // The length is given because a string_view built from the literal alone would stop at the
    // NUL: ten characters, the NUL and 'x' make 12.
    EXPECT_EQ(href(std::string_view("https://h/\0x", 12)), "https://h/%00x");
    EXPECT_EQ(href("https://h/\xC3"), "https://h/%EF%BF%BD");  // truncated UTF-8
}

TEST(Url, BlobOrigin) {
    // A blob URL takes its origin from the URL in its path. "null/uuid" doesn't parse as one, and
    // a ws URL does but still yields an opaque origin.
    EXPECT_EQ(must_parse("blob:https://app.corvane.test/uuid").origin(), "https://app.corvane.test");
    EXPECT_EQ(must_parse("blob:null/uuid").origin(), "null");
    EXPECT_EQ(must_parse("blob:ws://x/").origin(), "null");
}

TEST(Url, SameOrigin) {
    using framework::same_origin;
    Url app = must_parse("https://app.corvane.test/");
    // The comparison is made on parsed values, so case, an explicit default port, path and query
    // don't matter.
    EXPECT_TRUE(same_origin(app, must_parse("HTTPS://APP.CORVANE.TEST:443/other?x")));
    EXPECT_TRUE(same_origin(app, must_parse("blob:https://app.corvane.test/uuid")));
    // This line and the next two each change one part of the origin: scheme, port, host.
    EXPECT_FALSE(same_origin(app, must_parse("http://app.corvane.test/")));
    EXPECT_FALSE(same_origin(app, must_parse("https://app.corvane.test:8443/")));
    EXPECT_FALSE(same_origin(app, must_parse("https://play.corvane.test/")));
    // This host merely begins with the app's host, so comparing prefixes would accept it. In the
    // next line the app's host is just the username and the real host is evil.test.
    EXPECT_FALSE(same_origin(app, must_parse("https://app.corvane.test.evil.test/")));
    EXPECT_FALSE(same_origin(app, must_parse("https://app.corvane.test@evil.test/")));
    // Opaque origins serialise as "null" but are never the same origin.
    Url data = must_parse("data:,x");
    EXPECT_TRUE(data.has_opaque_origin());
    // Not even the same object matches itself. Comparing origin() texts instead would make any two
    // such URLs equal, as both read "null".
    EXPECT_FALSE(same_origin(data, data));
    EXPECT_FALSE(same_origin(data, must_parse("about:blank")));
    EXPECT_FALSE(same_origin(must_parse("file:///a"), must_parse("file:///a")));
    EXPECT_FALSE(app.has_opaque_origin());
}

TEST(Url, ParsesFromManyThreadsAtOnce) {
    // The ICU processor is shared; it must be safe to use concurrently.
    std::vector<std::thread> threads;
    // Shared by all eight threads, hence atomic. The threads only count, and the one expectation
    // runs on the main thread.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 500; ++i) {
                // The ü makes each of the 8 * 500 = 4000 parses go through the IDNA conversion; a
                // plain ASCII host might not.
                auto url = parse_url("https://M\xC3\xBCnchen.example/" + std::to_string(i));
                if (url.is_error() || url.value().host != "xn--mnchen-3ya.example")
                    ++wrong;
            }
        });
    }
    // All threads must be joined before wrong is read or goes out of scope, since they hold a
    // reference to it; destroying a thread that is still joinable ends the program.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Url, ParsedUrlReparsesToItself) {
    for (std::string_view input : {"HTTPS://APP.Corvane.TEST:443/x", "https://u:p@[::1]:1/a/../b?c#d",
                                   "file:///C:/a", "sc:/.//x", "data:,x", "http://0x7f.1/"}) {
        Url url = must_parse(input);
        Url again = must_parse(url.serialize());
        EXPECT_EQ(again, url) << input;
    }
}

TEST(PercentEncode, Sets) {
    using framework::percent_decode;
    using framework::percent_encode;
    // Component also encodes separators such as '&', '=' and '/', so the result can't end the part
    // it's put into. é is two bytes in UTF-8 and gives two escapes.
    EXPECT_EQ(percent_encode("a b&c=d/\xC3\xA9", PercentEncodeSet::Component), "a%20b%26c%3Dd%2F%C3%A9");
    // The last argument writes a space as '+' instead of %20.
    EXPECT_EQ(percent_encode("a b!~", PercentEncodeSet::FormUrlencoded, true), "a+b%21%7E");
    // The Path set leaves '/' alone but encodes '?', which would otherwise start the query.
    EXPECT_EQ(percent_encode("a/b?c", PercentEncodeSet::Path), "a/b%3Fc");
    // Escapes decode in either hex case; "%zz" and the cut-off "%4" are copied as they stand.
    EXPECT_EQ(percent_decode("%41%2f%zz%4"), "A/%zz%4");
}

}  // namespace
