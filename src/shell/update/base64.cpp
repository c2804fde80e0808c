#include "shell/update/base64.h"

#include <array>

namespace corvane::shell::update {
namespace {

constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kEnd = 0xFD;
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kBad);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    for (char c : {'\t', '\n', '\r', ' '})
        table[static_cast<unsigned char>(c)] = kSkip;
    table['='] = kEnd;
    return table;
}

constexpr auto kTable = make_table();

}  // namespace

bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
    const std::size_t original = out.size();
    // At most three bytes for every four symbols; reserving once keeps a
    // megabyte chunk to a single allocation.
    out.resize(original + text.size() / 4 * 3 + 3);
    std::uint8_t* write = out.data() + original;
    const auto* read = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = read + text.size();

    std::uint32_t group = 0;
    int symbols = 0;
    for (; read != end; ++read) {
        std::uint8_t value = kTable[*read];
        if (value < 64) {
            group = (group << 6) | value;
            if (++symbols == 4) {
                *write++ = static_cast<std::uint8_t>(group >> 16);
                *write++ = static_cast<std::uint8_t>(group >> 8);
                *write++ = static_cast<std::uint8_t>(group);
                group = 0;
                symbols = 0;
            }
        } else if (value == kSkip) {
            continue;
        } else if (value == kEnd) {
            break;
        } else {
            out.resize(original);
            return false;
        }
    }
    if (symbols == 2) {
        *write++ = static_cast<std::uint8_t>(group >> 4);
    } else if (symbols == 3) {
        *write++ = static_cast<std::uint8_t>(group >> 10);
        *write++ = static_cast<std::uint8_t>(group >> 2);
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return true;
}

}  // namespace corvane::shell::update
