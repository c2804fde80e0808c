// Fuzzes the hand-off address helpers with any address text, and checks the promises
// they make: a next path starts with exactly one "/", and percent-encoding is
// reversible and leaves only unreserved characters and escapes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <keyloft/handoff.h>

namespace {

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // lower case is never written
}

void check_encoding(std::string_view input) {
    std::string encoded = keyloft::percent_encode(input);
    if (encoded.size() > input.size() * 3)
        std::abort();
    std::string decoded;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            if (i + 2 >= encoded.size())
                std::abort();
            int high = hex_value(encoded[i + 1]), low = hex_value(encoded[i + 2]);
            if (high < 0 || low < 0)
                std::abort();
            char byte = static_cast<char>(high * 16 + low);
            if (is_unreserved(byte))
                std::abort();  // escaped needlessly
            decoded += byte;
            i += 2;
        } else if (is_unreserved(encoded[i])) {
            decoded += encoded[i];
        } else {
            std::abort();
        }
    }
    if (decoded != input)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_encoding(input);
    std::string path = keyloft::next_path(input);
    if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/'))
        std::abort();
    check_encoding(path);
    std::string url = keyloft::handoff_url(input, path);
    if (url.find("/api/sso/session?ticket=") == std::string::npos)
        std::abort();
    return 0;
}
