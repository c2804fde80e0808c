#include "log_line.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <time.h>

namespace keyloft {

void write_log_line(std::string_view line) {
    // A standard error that cannot be written changes no outcome; a closed pipe
    // must not end the process by SIGPIPE either. The signal is held back for
    // this thread only (a library leaves the process's dispositions alone) and
    // one that this write raised is taken back before it is let through.
    sigset_t pipe_signal, previous, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigemptyset(&pending);
    bool already_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    // One write, so that lines of concurrent operations do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (!already_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        timespec no_wait{};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace keyloft
