#include "signin/switch.h"

#include <keyloft/text.h>

#include <cstdlib>
#include <string_view>

namespace corvane::signin {

bool shared_signin_enabled() {
    const char* value = std::getenv(kSwitchVariable);
    if (value == nullptr)
        return true;
    std::string_view text(value);
    if (!keyloft::is_valid_utf8(text))
        return true;
    return keyloft::trim_unicode_whitespace(text) != "0";
}

}  // namespace corvane::signin
