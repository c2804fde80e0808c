#include "shell/boot_language.h"

#include "shell/utf8.h"

#include <unicode/uchar.h>

namespace corvane::shell {

std::optional<std::string> last_piece(std::string_view output) {
    std::optional<std::size_t> piece_start;
    std::size_t last_start = 0, last_end = 0;
    bool found = false;
    for_each_code_point(output, [&](UChar32 c, std::size_t start, std::size_t, bool) {
        if (u_isUWhiteSpace(c)) {
            if (piece_start) {
                last_start = *piece_start;
                last_end = start;
                found = true;
                piece_start.reset();
            }
        } else if (!piece_start) {
            piece_start = start;
        }
    });
    if (piece_start) {
        last_start = *piece_start;
        last_end = output.size();
        found = true;
    }
    if (!found)
        return std::nullopt;
    return std::string(output.substr(last_start, last_end - last_start));
}

}  // namespace corvane::shell
