// The rules of the sign-in directory and the marker that no platform changes.
#include <keyloft/lock.h>

#include <limits>

#include <keyloft/text.h>

namespace keyloft {

// Multiplication wraps modulo 2^32, and the order of bytes matters. Empty input gives the starting
// value, so signin_dir still gets a fixed name without a usable HOME.
uint32_t signin_dir_hash(std::string_view bytes) {
    uint32_t h = 0x84222325u;
    for (unsigned char b : bytes)
        h = (h ^ b) * 0x1B3u;
    return h;
}

int64_t parse_signed_out_at(std::string_view text) {
    if (!is_valid_utf8(text))
        return 0;
    text = trim_unicode_whitespace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return 0;
    // Accumulate as a negative number, which reaches INT64_MIN.
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        int digit = c - '0';
        // Division truncates toward zero: with -922337203685477580 so far, digit 8 passes and
        // lands exactly on the minimum, while digit 9 is rejected before the multiplication could
        // overflow.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return 0;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == std::numeric_limits<int64_t>::min())
        return 0;
    return -value;
}

// Moves past the previous marker even when the clock went back: previous 1000 and now 900 give
// 1001.
int64_t next_signed_out_at(int64_t previous, int64_t now) {
    auto incremented = static_cast<int64_t>(static_cast<uint64_t>(previous) + 1);
    return incremented > now ? incremented : now;
}

}  // namespace keyloft
