// The boot language: the language the installer was run in, read from its
// "Installer Language" registry value with the "reg" tool. Where no "reg"
// tool exists (a plain Linux system) every candidate is used up and the boot
// language is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// The company names tried in turn: the publisher when there is one, then the
// application identifier's second "."-separated label when it has one.
std::vector<std::string> language_candidates(const std::optional<std::string>& publisher,
                                             std::string_view identifier);

// The registry key that holds the value for one candidate.
std::string installer_language_key(std::string_view candidate, std::string_view product_name);

// Reads the text as an unsigned 32-bit decimal number: ASCII digits with an
// optional single leading "+"; anything else, or a value above 4294967295,
// is no number.
std::optional<std::uint32_t> parse_unsigned_32(std::string_view text);

// The last non-empty piece of `output` between Unicode white space, the
// output read as UTF-8 (an invalid sequence counts as U+FFFD, which is no
// space). The piece comes back as the bytes it was made of.
std::optional<std::string> last_piece(std::string_view output);

// "fa", "en" or "ar" for a language identifier whose low 10 bits are Persian,
// English or Arabic; empty for any other language.
std::string boot_language_for(std::uint32_t language_id);

// Queries "reg" for each candidate in order. The first candidate whose output
// ends in a number decides: "fa", "en", "ar", or the empty text for any other
// language. The empty text as well when every candidate is used up.
std::string read_boot_language(std::span<const std::string> candidates, std::string_view product_name);

}  // namespace corvane::shell
