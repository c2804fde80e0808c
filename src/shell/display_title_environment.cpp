#include "shell/display_title.h"

namespace corvane::shell {

// On Linux the interface language is the message locale of the environment.
std::string display_title() {
    return display_title(read_process_environment);
}

}  // namespace corvane::shell
