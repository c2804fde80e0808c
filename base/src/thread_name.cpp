#include <base/thread_name.h>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace base {
namespace {

// Static TLS of the executable: reading it is safe in a signal handler.
thread_local char t_name[16] = {};

}  // namespace

void set_current_thread_name(std::string_view name) {
    std::size_t length = name.size() < sizeof t_name - 1 ? name.size() : sizeof t_name - 1;
    for (std::size_t i = 0; i < length; ++i)
        t_name[i] = name[i];
    t_name[length] = '\0';
    if (gettid() != getpid())
        pthread_setname_np(pthread_self(), t_name);
}

void current_thread_name(char (&out)[16]) {
    if (t_name[0] != '\0') {
        for (std::size_t i = 0; i < sizeof t_name; ++i)
            out[i] = t_name[i];
        return;
    }
    out[0] = '\0';
    if (prctl(PR_GET_NAME, out, 0, 0, 0) != 0 || out[0] == '\0') {
        const char unnamed[] = "<unnamed>";
        for (std::size_t i = 0; i < sizeof unnamed; ++i)
            out[i] = unnamed[i];
    }
    out[15] = '\0';
}

}  // namespace base
