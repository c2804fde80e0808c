// The base64 reading of update chunks: the standard alphabet, lenient in the
// ways pages differ (white space anywhere, padding optional, anything after
// the first '=' ignored) and strict about every other byte.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::shell::update {

// Appends the bytes `text` decodes to onto `out`. Tab, line feed, carriage
// return and blank are skipped; the first '=' ends the text; a final group of
// two or three symbols gives one or two bytes (its spare bits dropped), a
// lone one nothing. Returns false, with `out` as it was, on any other byte
// outside the alphabet.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace corvane::shell::update
