// What the process entry does before the shell's main routine: the main
// thread's name, the stack-overflow report, the WebKitGTK environment
// defaults, and the joined thread with a stack of a chosen size that builds
// the application context.
#pragma once

#include <base/error_or.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvane::shell {

// Names the calling thread (the process's main thread) "main". Fatal reports
// name the thread they come from. On Linux this is also the process's
// command name as ps shows it.
void name_main_thread();

// Installs the process-wide SIGSEGV handler that recognises a fault in the
// guard area of a watched thread's stack, writes "thread 'NAME' has
// overflowed its stack" to standard error and aborts, and watches the calling
// thread. Other faults go on to the handler that was there before (by
// default: the usual crash). Call once, on the main thread, before other
// threads exist.
void install_stack_overflow_reporter();

// Watches, or stops watching, the calling thread: an alternate signal stack
// for the handler and the thread's guard area. Threads started by
// run_on_joined_thread are watched while their body runs.
base::ErrorOr<void> watch_this_thread_stack();
void unwatch_this_thread_stack();

// Sets the environment variable `name` to "1"; a failure is fatal.
void set_env_one(std::string_view name);

// WEBKIT_DISABLE_DMABUF_RENDERER, then WEBKIT_DISABLE_COMPOSITING_MODE: each
// set to "1" when absent. A variable that is present, even empty, is kept.
void apply_webkit_environment_defaults();

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

inline constexpr std::string_view kContextThreadName = "context";

// Runs `body` on a new thread named `name` (at most 15 bytes) with a stack of
// `stack_size` bytes and waits for it to end. The name is the thread's own:
// a new thread would otherwise carry its creator's, and a fatal report from
// it would name the wrong thread. The error, when the thread cannot be
// created, is the system's.
base::ErrorOr<void> run_on_joined_thread(std::size_t stack_size, std::string_view name,
                                         std::function<void()> body);

// The same, handing back what `body` returns.
template <typename F>
auto run_on_joined_thread_for(std::size_t stack_size, std::string_view name, F&& body)
    -> base::ErrorOr<std::invoke_result_t<F&>> {
    std::optional<std::invoke_result_t<F&>> result;
    TRY(run_on_joined_thread(stack_size, name, [&] { result.emplace(body()); }));
    return std::move(*result);
}

}  // namespace corvane::shell
