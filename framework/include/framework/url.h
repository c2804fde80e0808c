// WHATWG URL parsing (https://url.spec.whatwg.org/): the basic URL parser with
// relative resolution, the host parser (UTS #46 through ICU, IPv4, IPv6), the
// URL serialiser and origins. Host and origin checks of the whole program go
// through this parser, so it follows the standard rather than any lenient
// library.
//
// Input is UTF-8; invalid UTF-8 sequences are read as U+FFFD, as the
// standard's UTF-8 decode does. Validation errors that the standard does not
// make fatal are not reported; fatal ones come back as an error value whose
// text names the reason ("invalid URL: ...").
#pragma once

#include <base/error_or.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

struct Url {
    std::string scheme;                 // lower-case, without the ':'
    std::string username;               // percent-encoded as serialised
    std::string password;               // percent-encoded as serialised
    std::optional<std::string> host;    // serialised host: domain, dotted IPv4, "[v6]", an opaque host,
                                        // or "" (the empty host, e.g. "file:///x"); none when absent
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::string path;                   // serialised path ("/a/b", "" for an empty path list), or the
                                        // opaque path when has_opaque_path
    bool has_opaque_path = false;
    std::optional<std::string> query;     // without the '?'
    std::optional<std::string> fragment;  // without the '#'

    // Scheme is ftp, file, http, https, ws or wss.
    bool is_special() const;
    // Username or password non-empty.
    bool includes_credentials() const { return !username.empty() || !password.empty(); }
    // The href: the URL serialiser of the standard.
    std::string serialize(bool exclude_fragment = false) const;
    // The ASCII serialisation of the origin ("https://host[:port]"); "null" for
    // an opaque origin (file:, data:, non-special schemes, blob: of those).
    std::string origin() const;
    // Whether origin() is opaque ("null"). Two opaque origins are never the
    // same origin, though both serialise as "null": compare with same_origin().
    bool has_opaque_origin() const;
    // Host text as it appears in the serialisation, empty when there is none.
    std::string host_text() const { return host.value_or(std::string()); }

    // The getters of the standard's URL class, for callers (and tests) that
    // think in those terms.
    std::string protocol() const { return scheme + ":"; }  // "https:"
    std::string host_and_port() const;                     // "host[:port]" (URL.host)
    std::string port_text() const;                         // "" or "8080" (URL.port)
    const std::string& pathname() const { return path; }   // URL.pathname
    std::string search() const;                            // "" or "?q" (URL.search)
    std::string hash() const;                              // "" or "#f" (URL.hash)

    bool operator==(const Url&) const = default;
};

// Parses `input` as an absolute URL, or relative to `base` when one is given.
// The error text names why parsing failed.
base::ErrorOr<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Same origin per the standard (HTML's "same origin"): both origins are
// tuples and scheme, host and port are equal. Opaque origins are never the
// same as another URL's, so "null" never matches "null" here.
bool same_origin(const Url& a, const Url& b);

// The host parser on its own (domain to ASCII through UTS #46, IPv4, IPv6),
// for callers that hold a bare host name. Returns the serialised host
// ("example.com", "192.0.2.1", "[::1]"). With is_special false the input is
// parsed as an opaque host (no IDNA, no IPv4), as for non-special schemes.
// An empty input is refused when is_special.
base::ErrorOr<std::string> parse_host(std::string_view input, bool is_special = true);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21), if any.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The percent-encode sets of the standard.
enum class PercentEncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

// UTF-8 percent-encodes `input` (taken as UTF-8 bytes; every non-ASCII byte is
// encoded) with the given set. With space_as_plus, U+0020 becomes '+' (for
// application/x-www-form-urlencoded).
std::string percent_encode(std::string_view input, PercentEncodeSet set, bool space_as_plus = false);
// The input with each invalid UTF-8 sequence replaced by U+FFFD, as the
// Encoding standard's UTF-8 decoder (maximal subparts) does.
std::string to_valid_utf8(std::string_view input);
// Percent-decodes bytes: "%XY" with two hex digits becomes the byte, anything
// else is kept as is. The result may not be valid UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace framework
