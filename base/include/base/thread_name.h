// The name a thread goes by in fatal reports.
#pragma once

#include <string_view>

namespace base {

// Names the calling thread for reports. Other threads get the name from the
// system too; the main thread keeps it here only, because on Linux the main
// thread's system name is the process's name, which ps, pidof and killall
// show and match.
void set_current_thread_name(std::string_view name);

// Copies the calling thread's name into `out`, NUL-terminated: the one set
// above, else the system's. Async-signal-safe.
void current_thread_name(char (&out)[16]);

}  // namespace base
