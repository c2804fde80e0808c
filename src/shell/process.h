// Child processes of the shell: the "reg" query, the "which" lookup and the
// speech tool, further app windows (the program's own executable) and
// installers. Programs are found on PATH and get their arguments as an argv
// list; no shell ever parses a command line, so no argument can change what
// runs.
#pragma once

#include <base/error_or.h>

#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace corvane::shell {

// Where a child's standard output and standard error go. Standard input is
// always inherited.
enum class ChildOutput {
    Capture,  // collected into the result (waited runs only)
    Discard,  // /dev/null
    Inherit,  // this process's own streams
};

// How a waited child ended.
struct ChildExit {
    std::optional<int> code;  // the exit status, when it exited
    int signal = 0;           // the terminating signal, when it was killed

    bool success() const { return code == 0; }
};

struct CompletedChild {
    ChildExit exit;
    std::string standard_output;  // empty unless captured
    std::string standard_error;   // empty unless captured
};

// Starts argv[0] (looked up on PATH) with `argv` and waits for it to end.
// An error means the child could not be started (or, rarely, could not be
// waited for); its text is the OS error's display text.
base::ErrorOr<CompletedChild> run_and_wait(std::span<const std::string> argv, ChildOutput output);

// Starts argv[0] (looked up on PATH) and returns its pid without waiting.
// Nobody needs to wait for it: a process-wide reaper collects its exit status
// so that it never lingers as a zombie. `output` must be Discard or Inherit.
base::ErrorOr<pid_t> start_detached(std::span<const std::string> argv, ChildOutput output);

}  // namespace corvane::shell
