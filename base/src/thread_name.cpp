#include <base/thread_name.h>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "thread_name_text.h"

namespace base {
namespace {

// Static TLS of the executable: reading it is safe in a signal handler.
thread_local char t_name[16] = {};

}  // namespace

void set_current_thread_name(std::string_view name) {
    detail::copy_thread_name(t_name, name);
    if (gettid() != getpid())
        pthread_setname_np(pthread_self(), t_name);
}

void current_thread_name(char (&out)[16]) {
    if (t_name[0] != '\0') {
        detail::copy_thread_name(out, t_name);
        return;
    }
    out[0] = '\0';
    if (prctl(PR_GET_NAME, out, 0, 0, 0) != 0 || out[0] == '\0')
        detail::copy_thread_name(out, "<unnamed>");
    out[15] = '\0';
}

}  // namespace base
