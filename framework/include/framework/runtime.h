// The asynchronous runtime: worker threads that run tasks, and a separate
// pool for blocking work (lock waits, credential store calls, HTTP requests),
// so that a task waiting on blocking work never holds a worker.
//
// A task is a lazy C++20 coroutine, Task<T>. It starts when it is spawned
// (detached, on the workers) or when another task awaits it. Inside a task,
// awaiting `blocking(fn)` runs fn on the blocking pool, releases the worker
// while fn runs, and resumes the task on a worker with fn's result; an
// exception escaping fn arrives as an error value.
//
// With g++ 12, never write a lambda or a braced temporary inside a co_await
// expression (also not as an argument of an awaited task): name it first.
//
// Pools are process-wide objects created on first use and never destroyed:
// their threads are detached and end with the process, so nothing at exit
// tears down a pool under a running thread.
#pragma once

#include <base/error_or.h>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace framework::runtime {

struct Options {
    unsigned workers = 0;                                     // 0: one per core, at least 2
    unsigned blocking_threads_max = 64;                       // the blocking pool grows on demand up to this
    std::chrono::milliseconds blocking_idle_timeout{10'000};  // an idle blocking thread ends after this
};

class Runtime {
public:
    // The process-wide runtime, created on first use.
    static Runtime& shared();
    // A further runtime that, like the shared one, lives until the process ends.
    static Runtime& create(const Options& options);

    // Runs `job` on a worker thread.
    void post(std::function<void()> job);
    // Runs `job` on the blocking pool.
    void post_blocking(std::function<void()> job);
    // Resumes a suspended coroutine on a worker thread.
    void resume_on_worker(std::coroutine_handle<> handle);

    unsigned worker_count() const;
    // Threads of the blocking pool at this moment, busy or idle.
    unsigned blocking_thread_count() const;

    // The runtime whose worker is the calling thread, or null off the workers.
    static Runtime* current();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    struct Pools;  // private to the .cpp

private:
    explicit Runtime(Pools* pools) : pools_(pools) {}
    Pools* pools_;
};

namespace detail {

[[noreturn]] void task_threw();
std::string describe_exception(std::exception_ptr exception);

template <typename T>
struct TaskResult {
    std::optional<T> value;
    template <typename U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
};

template <>
struct TaskResult<void> {
    void return_void() {}
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::TaskResult<T> {
        std::coroutine_handle<> continuation;
        bool detached = false;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }

        // Set by whichever of awaiter and task gets there second; see await_suspend.
        std::atomic<bool> handoff{false};

        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
                auto& promise = self.promise();
                if (promise.continuation) {
                    // The awaiter is still inside await_suspend: it carries on by itself.
                    if (!promise.handoff.exchange(true, std::memory_order_acq_rel))
                        return std::noop_coroutine();
                    return promise.continuation;
                }
                if (promise.detached)
                    self.destroy();
                return std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }

        // Errors are values: a task that lets an exception out is a program fault.
        void unhandled_exception() { detail::task_threw(); }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_)
                handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_)
            handle_.destroy();
    }

    // Awaiting a task runs it on the awaiting thread until it ends or suspends.
    // A task that ends at once lets the awaiter go on without a resume, so
    // loops over such tasks do not grow the stack (g++ does not promise a
    // tail call for a returned coroutine handle below -O2).
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiter) noexcept {
        auto& promise = handle_.promise();
        promise.continuation = awaiter;
        handle_.resume();
        return !promise.handoff.exchange(true, std::memory_order_acq_rel);
    }
    T await_resume() {
        if constexpr (!std::is_void_v<T>)
            return std::move(*handle_.promise().value);
    }

    // Hands the coroutine over to a detached run; it frees itself when done.
    std::coroutine_handle<promise_type> release_detached() {
        handle_.promise().detached = true;
        return std::exchange(handle_, {});
    }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

// Runs the task detached on the workers of the shared runtime (or of `runtime`).
void spawn(Task<void> task);
void spawn(Runtime& runtime, Task<void> task);

namespace detail {

template <typename R>
using BlockingResult = base::ErrorOr<R>;

template <typename F, typename R>
BlockingResult<R> run_catching(F& fn) {
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            return {};
        } else {
            return fn();
        }
    } catch (...) {
        return base::Error::from_string("blocking work ended abnormally: " +
                                        describe_exception(std::current_exception()));
    }
}

}  // namespace detail

// Blocking work for a task to await: see blocking() below.
template <typename F>
class [[nodiscard]] Blocking {
public:
    using R = std::invoke_result_t<F&>;

    explicit Blocking(F fn) : fn_(std::move(fn)) {}

    class Awaiter {
    public:
        explicit Awaiter(Blocking& job) : job_(job) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { job_.start(handle); }
        base::ErrorOr<R> await_resume() { return std::move(*job_.result_); }

    private:
        Blocking& job_;
    };

    // g++ 12 miscompiles a lambda or other braced temporary that lives inside
    // a co_await expression (it addresses the wrong frame slot). So the job is
    // named first and awaited as a variable; `co_await blocking([..] {..})`
    // does not compile.
    Awaiter operator co_await() & { return Awaiter(*this); }
    void operator co_await() && = delete;

private:
    void start(std::coroutine_handle<> handle) {
        Runtime* runtime = Runtime::current();
        if (!runtime)
            runtime = &Runtime::shared();
        // Once posted, the task may resume (and this object end) on another
        // thread at any moment: touch nothing here after post_blocking.
        runtime->post_blocking([this, runtime, handle] {
            result_.emplace(detail::run_catching<F, R>(fn_));
            runtime->resume_on_worker(handle);
        });
    }

    F fn_;
    std::optional<base::ErrorOr<R>> result_;
};

// Inside a task: run fn on the blocking pool without holding a worker, and
// resume on a worker with fn's result, or with an error when an exception
// escaped fn:
//     auto job = runtime::blocking([&] { return lock_and_read(); });
//     base::ErrorOr<Record> record = co_await job;
template <typename F>
Blocking<std::decay_t<F>> blocking(F&& fn) {
    return Blocking<std::decay_t<F>>(std::forward<F>(fn));
}

// Runs fn on the blocking pool of the shared runtime without waiting.
void spawn_blocking(std::function<void()> job);

}  // namespace framework::runtime
