/*
 * Copies a path's native bytes code point by code point, so a path that is valid UTF-8 comes out
 * byte for byte the same.
 */
#include "shell/update/path_text.h"

#include "shell/utf8.h"

#include <unicode/utf8.h>

namespace corvane::shell::update {

std::string path_text(const std::filesystem::path& path) {
    const std::string& native = path.native();
    std::string text;
    text.reserve(native.size());
    for_each_code_point(native, [&](UChar32 c, std::size_t start, std::size_t end, bool valid) {
        if (valid) {
            text.append(native, start, end - start);
            return;
        }
        char bytes[U8_MAX_LENGTH];
        std::size_t length = 0;
        // U+FFFD takes three bytes, so the text can outgrow the reserve.
        U8_APPEND_UNSAFE(bytes, length, c);
        text.append(bytes, length);
    });
    return text;
}

}  // namespace corvane::shell::update
