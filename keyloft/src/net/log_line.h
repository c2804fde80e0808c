// Where the sign-in log lines go.
#pragma once

#include <string_view>

namespace keyloft {

// Writes one whole line to standard error; a failure is ignored.
void write_log_line(std::string_view line);

}  // namespace keyloft
