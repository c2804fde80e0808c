// Process entry: the main thread's name and the stack-overflow report are in
// place before anything else runs; then the shell's main routine, which ends
// the process itself and never returns.
#include "shell/entry.h"
#include "shell/shell_main.h"

#include <cstddef>
#include <span>

int main(int argc, char** argv) {
    corvane::shell::name_main_thread();
    corvane::shell::install_stack_overflow_reporter();
    corvane::shell::shell_main(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
