// WHATWG URL parsing of absolute addresses (https://url.spec.whatwg.org/).
// Host and origin checks of the whole program go through this parser, so it
// follows the standard rather than any lenient library.
#pragma once

#include <base/error_or.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

struct Url {
    std::string scheme;                   // lower-case, without the ':'
    std::string username;                 // percent-encoded as serialised
    std::string password;                 // percent-encoded as serialised
    std::optional<std::string> host;      // serialised host: domain, dotted IPv4, or "[v6]"; none when absent
    std::optional<std::uint16_t> port;    // none when absent or the scheme's default
    std::string path;                     // serialised path ("/a/b"), or the opaque path
    bool has_opaque_path = false;
    std::optional<std::string> query;     // without the '?'
    std::optional<std::string> fragment;  // without the '#'

    bool is_special() const;
    // The href: the URL serialiser of the standard.
    std::string serialize(bool exclude_fragment = false) const;
    // The ASCII serialisation of the origin; "null" for an opaque origin.
    std::string origin() const;
    // Host text as it appears in the serialisation, empty when there is none.
    std::string host_text() const { return host.value_or(std::string()); }
};

// Parses `input` as an absolute URL, or relative to `base` when one is given.
// The error text names why parsing failed.
base::ErrorOr<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The host parser on its own (domain to ASCII through UTS #46, IPv4, IPv6),
// for callers that hold a bare host name.
base::ErrorOr<std::string> parse_host(std::string_view input, bool is_special = true);

}  // namespace framework
