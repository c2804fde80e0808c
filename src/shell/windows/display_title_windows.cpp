#include "shell/display_title.h"

#include <windows.h>

namespace corvane::shell {

// On Windows the title follows the user's interface language.
std::string display_title() {
    return display_title_for(GetUserDefaultUILanguage());
}

}  // namespace corvane::shell
