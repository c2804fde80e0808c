#include <base/error_or.h>
#include <base/thread_name.h>

#include <cstring>
#include <pthread.h>

namespace base {

Error Error::from_errno(int code, std::string_view context) {
    std::string text = std::strerror(code);
    text += " (os error " + std::to_string(code) + ")";
    if (!context.empty())
        text = std::string(context) + ": " + text;
    return Error(std::move(text));
}

// One short line on standard error (thread, source place, message), then abort:
// nothing unwinds and no clean-up runs.
void fatal(std::string_view message, SourcePlace where) {
    char name[16];
    current_thread_name(name);
    std::fprintf(stderr, "thread '%s' panicked at %s:%u: %.*s\n", name, where.file, where.line,
                 static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace base
