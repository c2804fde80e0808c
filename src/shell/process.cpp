#include "shell/process.h"

#include <base/scope_guard.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace corvane::shell {
namespace {

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // A child starts with no blocked signal and with SIGPIPE at its default,
        // whatever this process has done to its own threads and dispositions.
        sigset_t set;
        sigemptyset(&set);
        posix_spawnattr_setsigmask(&attributes_, &set);
        sigaddset(&set, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &set);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    base::ErrorOr<void> route_output(ChildOutput output, int out_fd, int err_fd) {
        int rc = 0;
        switch (output) {
        case ChildOutput::Capture:
            rc = posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
            if (rc == 0)
                rc = posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
            break;
        case ChildOutput::Discard:
            rc = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            if (rc == 0)
                rc = posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
            break;
        case ChildOutput::Inherit:
            break;
        }
        // Nothing of this process beyond the three standard streams reaches the
        // child (a lock file or a socket opened without O_CLOEXEC, say).
        if (rc == 0)
            rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (rc != 0)
            return base::Error::from_errno(rc);
        return {};
    }

    base::ErrorOr<pid_t> spawn(std::span<const std::string> argv) {
        if (argv.empty())
            return base::Error::from_errno(EINVAL);
        std::vector<char*> pointers;
        pointers.reserve(argv.size() + 1);
        for (const auto& argument : argv)
            pointers.push_back(const_cast<char*>(argument.c_str()));
        pointers.push_back(nullptr);
        pid_t pid = -1;
        int rc = posix_spawnp(&pid, pointers[0], &actions_, &attributes_, pointers.data(), environ);
        if (rc != 0)
            return base::Error::from_errno(rc);
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

base::ErrorOr<ChildExit> wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return base::Error::from_errno(errno);
    }
    ChildExit exit;
    if (WIFEXITED(status))
        exit.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exit.signal = WTERMSIG(status);
    return exit;
}

// Reads both pipes to their end at once, so that a child filling one of them
// never blocks while this side waits on the other.
base::ErrorOr<void> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buffer[16384];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return base::Error::from_errno(errno);
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                fds[i].fd = -1;
                --open_count;
            } else if (errno != EINTR) {
                return base::Error::from_errno(errno);
            }
        }
    }
    return {};
}

// One small thread per detached child waits on that child's pid alone, so
// its exit status is collected without touching SIGCHLD or any other child.
// The thread exists before the child starts: if it cannot be created, the
// child is never started and the caller gets the error.
struct ReapHandOff {
    std::mutex mutex;
    std::condition_variable ready;
    pid_t pid = 0;  // > 0: reap it; < 0: the spawn failed, just end
};

void* reap_one(void* raw) {
    std::unique_ptr<std::shared_ptr<ReapHandOff>> owned(static_cast<std::shared_ptr<ReapHandOff>*>(raw));
    std::shared_ptr<ReapHandOff> hand_off = *owned;
    pthread_setname_np(pthread_self(), "child-reaper");
    pid_t pid;
    {
        std::unique_lock lock(hand_off->mutex);
        hand_off->ready.wait(lock, [&] { return hand_off->pid != 0; });
        pid = hand_off->pid;
    }
    if (pid > 0)
        (void)wait_for(pid);
    return nullptr;
}

base::ErrorOr<std::shared_ptr<ReapHandOff>> start_reaper() {
    auto hand_off = std::make_shared<ReapHandOff>();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    base::ScopeGuard destroy_attributes([&] { pthread_attr_destroy(&attributes); });
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    std::size_t stack =
        std::max<std::size_t>(256 * 1024, minimum > 0 ? static_cast<std::size_t>(minimum) : 0);
    pthread_attr_setstacksize(&attributes, stack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* argument = new std::shared_ptr<ReapHandOff>(hand_off);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, reap_one, argument);
    if (rc != 0) {
        delete argument;
        return base::Error::from_errno(rc);
    }
    return hand_off;
}

void hand_over(ReapHandOff& hand_off, pid_t pid) {
    {
        std::lock_guard lock(hand_off.mutex);
        hand_off.pid = pid;
    }
    hand_off.ready.notify_one();
}

}  // namespace

base::ErrorOr<CompletedChild> run_and_wait(std::span<const std::string> argv, ChildOutput output) {
    SpawnSetup setup;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    base::ScopeGuard close_pipes([&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0)
                close(fd);
    });
    if (output == ChildOutput::Capture) {
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
            return base::Error::from_errno(errno);
    }
    TRY(setup.route_output(output, out_pipe[1], err_pipe[1]));
    pid_t pid = TRY(setup.spawn(argv));

    CompletedChild completed;
    if (output == ChildOutput::Capture) {
        // Only the child holds the write ends now; their end is its end.
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_pipe[1] = err_pipe[1] = -1;
        auto drained = drain(out_pipe[0], err_pipe[0], completed.standard_output, completed.standard_error);
        if (drained.is_error()) {
            (void)wait_for(pid);
            return drained.release_error();
        }
    }
    completed.exit = TRY(wait_for(pid));
    return completed;
}

base::ErrorOr<pid_t> start_detached(std::span<const std::string> argv, ChildOutput output) {
    if (output == ChildOutput::Capture)
        return base::Error::from_string("a detached child's output cannot be captured");
    auto hand_off = TRY(start_reaper());
    SpawnSetup setup;
    auto routed = setup.route_output(output, -1, -1);
    auto pid = routed.is_error() ? base::ErrorOr<pid_t>(routed.release_error()) : setup.spawn(argv);
    hand_over(*hand_off, pid.is_error() ? -1 : pid.value());
    return pid;
}

}  // namespace corvane::shell
