#include "signin/result_streams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::signin {
namespace {

// A caller may start the process with a standard stream closed. The store's
// bus connection or the HTTP client would then be handed that descriptor,
// and the result line would go into their socket: the empty slot is filled
// with /dev/null first.
void fill_closed_stream(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return;
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
    }
}

}  // namespace

void prepare_result_streams() {
    // The process ends right after this step, so its signal disposition may
    // change: a closed pipe must not end it before it has done its work.
    std::signal(SIGPIPE, SIG_IGN);
    fill_closed_stream(STDOUT_FILENO);
    fill_closed_stream(STDERR_FILENO);
}

}  // namespace corvane::signin
