#include <keyloft/handoff.h>

#include <corvane/deployment.h>
#include <keyloft/text.h>

namespace keyloft {

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string next_path(std::string_view address) {
    std::string_view rest = trim_unicode_whitespace(address);
    if (size_t scheme_end = rest.find("://"); scheme_end != std::string_view::npos)
        rest.remove_prefix(scheme_end + 3);
    size_t start = rest.find_first_of("/?#");
    if (start == std::string_view::npos)
        return "/";
    rest.remove_prefix(start);
    // Never two leading slashes: "//host" would name another host.
    while (rest.size() > 1 && rest.starts_with("//"))
        rest.remove_prefix(1);
    if (rest.starts_with('/'))
        return std::string(rest);
    return "/" + std::string(rest);
}

std::string handoff_url(std::string_view ticket, std::string_view next) {
    std::string url(corvane::deployment::kPlatformOrigin);
    url += "/api/sso/session?ticket=";
    url += percent_encode(ticket);
    url += "&next=";
    url += percent_encode(next);
    return url;
}

}  // namespace keyloft
