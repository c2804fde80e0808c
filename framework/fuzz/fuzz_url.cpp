// Fuzzes the URL parser with any text, optionally relative to a base given
// before the first newline (the parser drops newlines from its input, so the
// separator cannot be part of an address), and checks the promises the rest
// of the program builds on: a parsed URL serialises to ASCII without tabs or
// newlines, that text parses again, and serialising the second parse gives
// the same text and the same URL.
#include <framework/url.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_serialisation(const framework::Url& url) {
    std::string href = url.serialize();
    for (char c : href) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || c == '\t' || c == '\n' || c == '\r')
            std::abort();
    }
    auto again = framework::parse_url(href);
    if (again.is_error())
        std::abort();
    if (again.value().serialize() != href || !(again.value() == url))
        std::abort();
    std::string origin = url.origin();
    if (url.has_opaque_origin() != (origin == "null"))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    if (newline == std::string_view::npos) {
        if (auto url = framework::parse_url(input); !url.is_error())
            check_serialisation(url.value());
        return 0;
    }
    auto base = framework::parse_url(input.substr(0, newline));
    if (base.is_error())
        return 0;
    check_serialisation(base.value());
    if (auto url = framework::parse_url(input.substr(newline + 1), &base.value()); !url.is_error())
        check_serialisation(url.value());
    return 0;
}
