// libFuzzer target for the chunk decoder, checked two ways on every input:
//  - against a plain bit-by-bit reading of the same rules (accept or refuse
//    alike, the same bytes);
//  - the input's bytes encoded as strict padded base64 (and with white space
//    sprinkled in) must decode back to themselves.
#include "shell/update/base64.h"

#include <base64_encode.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> plain_decode(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        auto value = kAlphabet.find(c);
        if (value == std::string_view::npos)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (!corvane::shell::update::decode_base64(text, out))
        return std::nullopt;
    return std::string(out.begin(), out.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (decode(input) != plain_decode(input))
        std::abort();

    std::string encoded = corvane::test::base64_encode(input);
    if (decode(encoded) != std::string(input))
        std::abort();
    std::string spaced;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        spaced.push_back(encoded[i]);
        if (i % 7 == 3)
            spaced.push_back(" \t\r\n"[i % 4]);
    }
    if (decode(spaced) != std::string(input))
        std::abort();
    return 0;
}
