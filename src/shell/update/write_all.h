// Writing a whole buffer to a descriptor, across short writes and signals.
#pragma once

#include <base/error_or.h>

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace corvane::shell::update {

inline base::ErrorOr<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return base::Error::from_errno(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace corvane::shell::update
