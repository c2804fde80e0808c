// Stops the sandbox's Secret Service daemon for one scope, as a wedged daemon would
// be: it keeps its bus name, takes every call and answers none. It goes on when the
// scope ends.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace keyloft_test {

class StoppedSecretService {
public:
    StoppedSecretService() : pid_(daemon_pid()) {
        if (pid_ > 0 && kill(pid_, SIGSTOP) != 0)
            pid_ = 0;
    }
    ~StoppedSecretService() {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
    }
    StoppedSecretService(const StoppedSecretService&) = delete;
    StoppedSecretService& operator=(const StoppedSecretService&) = delete;

    bool stopped() const { return pid_ > 0; }

private:
    // The process that owns the bus name, as the bus itself reports it.
    static pid_t daemon_pid() {
        std::FILE* pipe = popen("gdbus call --session --dest org.freedesktop.DBus"
                                " --object-path /org/freedesktop/DBus"
                                " --method org.freedesktop.DBus.GetConnectionUnixProcessID"
                                " org.freedesktop.secrets 2>/dev/null",
                                "r");
        if (!pipe)
            return 0;
        char line[128] = {};
        bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        pclose(pipe);
        std::string text = got ? line : "";  // "(uint32 1234,)"
        size_t blank = text.find(' ');
        return blank == std::string::npos ? 0 : static_cast<pid_t>(std::atol(text.c_str() + blank));
    }

    pid_t pid_;
};

}  // namespace keyloft_test
