// Small text helpers shared by the sign-in modules.
#pragma once

#include <string_view>

namespace keyloft {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends. A byte
// sequence that is not valid UTF-8 at an end is kept, as it is no white space.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace keyloft
