#include "../log_line.h"

#include <cstdio>

namespace keyloft {

// Windows has no SIGPIPE: a closed standard error only fails the write.
void write_log_line(std::string_view line) {
    // One write, so that lines of concurrent operations do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace keyloft
