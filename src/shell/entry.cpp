#include "shell/entry.h"

#include <base/scope_guard.h>
#include <base/thread_name.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace corvane::shell {
namespace {

// What the signal handler needs of the current thread, readable without a
// call that could allocate or lock.
struct StackWatch {
    std::uintptr_t guard_low = 0;
    std::uintptr_t guard_high = 0;  // 0: not watched
    void* alternate_stack = nullptr;
    std::size_t alternate_stack_size = 0;
};
thread_local StackWatch this_thread_watch __attribute__((tls_model("initial-exec")));

std::atomic<bool> reporter_installed{false};
struct sigaction previous_segv_action;

void write_all(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void write_text(const char* text) {
    write_all(STDERR_FILENO, text, std::strlen(text));
}

// Runs on the alternate stack; only async-signal-safe calls from here on.
void on_segmentation_fault(int signal, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const StackWatch& watch = this_thread_watch;
    if (watch.guard_high != 0 && address >= watch.guard_low && address < watch.guard_high) {
        char name[16];
        base::current_thread_name(name);
        write_text("\nthread '");
        write_text(name);
        write_text("' has overflowed its stack\n");
        std::abort();
    }
    // Not an overflow we know of: the previous action takes the repeated
    // fault when this handler returns.
    int saved_errno = errno;
    sigaction(signal, &previous_segv_action, nullptr);
    errno = saved_errno;
}

std::size_t page_size() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

bool is_main_thread() {
    return getpid() == static_cast<pid_t>(gettid());
}

}  // namespace

void name_main_thread() {
    base::set_current_thread_name("main");
}

base::ErrorOr<void> watch_this_thread_stack() {
    if (this_thread_watch.guard_high != 0)
        return {};
    pthread_attr_t attributes;
    int rc = pthread_getattr_np(pthread_self(), &attributes);
    if (rc != 0)
        return base::Error::from_errno(rc);
    base::ScopeGuard destroy([&] { pthread_attr_destroy(&attributes); });
    void* stack_low = nullptr;
    std::size_t stack_size = 0;
    std::size_t guard_size = 0;
    pthread_attr_getstack(&attributes, &stack_low, &stack_size);
    pthread_attr_getguardsize(&attributes, &guard_size);

    const std::size_t page = page_size();
    const auto low = reinterpret_cast<std::uintptr_t>(stack_low);
    StackWatch watch;
    if (is_main_thread()) {
        // The kernel grows the main stack on demand and stops it either at
        // the stack limit (faults just below `low`) or a guard gap of 256
        // pages above the next mapping (faults just above it).
        watch.guard_low = low - page;
        watch.guard_high = low + 257 * page;
    } else {
        // The guard area lies directly below the usable stack; take a page of
        // slack on both sides, as libc versions differ in what they report.
        const std::size_t span = std::max(guard_size, page);
        watch.guard_low = low - span;
        watch.guard_high = low + span;
    }

    const std::size_t alternate_size = std::max<std::size_t>(64 * 1024, SIGSTKSZ);
    // One inaccessible page below the alternate stack, so that a handler that
    // overruns it faults instead of overwriting memory.
    void* mapping =
        mmap(nullptr, page + alternate_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return base::Error::from_errno(errno);
    mprotect(mapping, page, PROT_NONE);
    stack_t alternate = {};
    alternate.ss_sp = static_cast<char*>(mapping) + page;
    alternate.ss_size = alternate_size;
    if (sigaltstack(&alternate, nullptr) != 0) {
        int error = errno;
        munmap(mapping, page + alternate_size);
        return base::Error::from_errno(error);
    }
    watch.alternate_stack = mapping;
    watch.alternate_stack_size = page + alternate_size;
    this_thread_watch = watch;
    return {};
}

void unwatch_this_thread_stack() {
    StackWatch watch = this_thread_watch;
    if (watch.guard_high == 0)
        return;
    this_thread_watch = StackWatch{};
    stack_t disable = {};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(watch.alternate_stack, watch.alternate_stack_size);
}

void install_stack_overflow_reporter() {
    if (reporter_installed.exchange(true))
        return;
    struct sigaction action = {};
    action.sa_sigaction = on_segmentation_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_segv_action);
    // Without its alternate stack the handler cannot run on an overflow, and
    // the fault ends the process as it would have anyway.
    (void)watch_this_thread_stack();
}

void set_env_one(std::string_view name) {
    std::string owned(name);
    int error = 0;
    if (owned.find('\0') != std::string::npos)
        error = EINVAL;
    else if (setenv(owned.c_str(), "1", 1) != 0)
        error = errno;
    if (error != 0) {
        std::string shown;  // a NUL would end the report early
        for (char c : owned)
            shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        base::fatal("failed to set environment variable `" + shown +
                    "` to `1`: " + base::Error::from_errno(error).text());
    }
}

void apply_webkit_environment_defaults() {
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
        if (std::getenv(name) == nullptr)
            set_env_one(name);
    }
}

namespace {

struct JoinedThreadStart {
    std::string name;
    std::function<void()>& body;
};

void* run_body(void* raw) {
    auto& start = *static_cast<JoinedThreadStart*>(raw);
    // Before anything can fail on this thread, so that its reports name it.
    base::set_current_thread_name(start.name);
    bool watched = reporter_installed.load() && !watch_this_thread_stack().is_error();
    start.body();
    if (watched)
        unwatch_this_thread_stack();
    return nullptr;
}

}  // namespace

base::ErrorOr<void> run_on_joined_thread(std::size_t stack_size, std::string_view name,
                                         std::function<void()> body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    base::ScopeGuard destroy([&] { pthread_attr_destroy(&attributes); });
    int rc = pthread_attr_setstacksize(&attributes, stack_size);
    if (rc != 0)
        return base::Error::from_errno(rc);
    JoinedThreadStart start{std::string(name), body};
    pthread_t thread;
    rc = pthread_create(&thread, &attributes, run_body, &start);
    if (rc != 0)
        return base::Error::from_errno(rc);
    rc = pthread_join(thread, nullptr);
    // Joining a thread just created by this call cannot fail.
    VERIFY(rc == 0);
    return {};
}

}  // namespace corvane::shell
