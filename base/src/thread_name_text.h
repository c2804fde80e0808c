// The bounded copy that every platform's thread names go through. No allocation
// and no library state: the fatal reports read names inside a signal handler.
#pragma once

#include <cstddef>
#include <string_view>

namespace base::detail {

// At most 15 bytes of `name`, then the terminating NUL.
inline void copy_thread_name(char (&to)[16], std::string_view name) {
    std::size_t length = name.size() < sizeof to - 1 ? name.size() : sizeof to - 1;
    for (std::size_t i = 0; i < length; ++i)
        to[i] = name[i];
    to[length] = '\0';
}

}  // namespace base::detail
