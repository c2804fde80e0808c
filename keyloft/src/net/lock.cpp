#include <keyloft/lock.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>

#include <keyloft/text.h>

#include "lock_keeper.h"

namespace keyloft {
namespace fs = std::filesystem;

namespace {

std::string_view env_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

fs::path temporary_dir() {
    std::string_view tmpdir = env_value("TMPDIR");
    return tmpdir.empty() ? fs::path("/tmp") : fs::path(tmpdir);
}

std::string errno_text(std::string_view what, int code) {
    return std::string(what) + ": " + std::strerror(code);
}

// Trailing separators would make mkdir of an existing path look like a new one.
fs::path without_trailing_separators(const fs::path& dir) {
    std::string text = dir.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

// Whether the directory lies below a temporary directory that every user may write.
bool is_below_shared_temporary(const fs::path& dir) {
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec).lexically_normal();
    if (ec)
        return true;
    for (const fs::path& shared : {temporary_dir(), fs::path("/tmp"), fs::path("/var/tmp")}) {
        fs::path base = fs::absolute(shared, ec).lexically_normal();
        if (ec)
            continue;
        auto mismatch = std::mismatch(base.begin(), base.end(), absolute.begin(), absolute.end());
        if (mismatch.first == base.end() ||
            (std::next(mismatch.first) == base.end() && mismatch.first->empty()))
            return true;
    }
    return false;
}

// The sign-in directory decides who can take the lock and fake a sign-out: on Linux
// the temporary directory is shared by every user, so only a directory that the
// current user alone can change is trusted.
base::ErrorOr<void> check_private_dir(const fs::path& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0)
        return base::Error::from_string(errno_text("sign-in directory", errno));
    if (S_ISLNK(st.st_mode)) {
        if (is_below_shared_temporary(dir))
            return base::Error::from_string("sign-in directory is a symbolic link in a shared directory");
        if (stat(dir.c_str(), &st) != 0)
            return base::Error::from_string(errno_text("sign-in directory", errno));
    }
    if (!S_ISDIR(st.st_mode))
        return base::Error::from_string("sign-in directory is not a directory");
    if (st.st_uid != geteuid())
        return base::Error::from_string("sign-in directory belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return base::Error::from_string("sign-in directory is writable by other users");
    return {};
}

// Wall-clock nanoseconds, wide enough for any file time.
__int128 to_ns(const timespec& t) {
    return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// A marker holds at most a few dozen bytes; anything far larger is no marker.
constexpr size_t kMaxMarkerBytes = 64 * 1024;

// How long a renewal or a release waits for the take-over guard. Every holder of the
// guard keeps it for a few system calls only.
constexpr std::chrono::milliseconds kGuardPatience{200};

// Whether a lock file with this metadata is abandoned: its last write lies more than
// kLockStaleAfter before the wall clock. One from the future is never stale.
bool is_stale(const struct stat& st) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    constexpr __int128 kStaleNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kLockStaleAfter).count();
    return to_ns(now) - to_ns(st.st_mtim) > kStaleNs;
}

// The exclusive flock on the sign-in directory that every keyloft process holds while
// it judges and removes a stale lock file, and while a holder renews or removes its
// own. Judging and removing are then one step: without it, two processes that both
// saw the same stale file could each remove it, the second removing the fresh lock
// that the first had just created there. Held for a few system calls only.
class TakeOverGuard {
public:
    // Tries for up to `patience`; without it the guard is not held.
    TakeOverGuard(int dir_fd, std::chrono::milliseconds patience) : fd_(dir_fd) {
        auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = locked_ = true;
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                // A file system without flock: go on unguarded, as before the guard.
                held_ = true;
                return;
            }
            if (std::chrono::steady_clock::now() >= until)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~TakeOverGuard() {
        if (locked_)
            flock(fd_, LOCK_UN);
    }
    TakeOverGuard(const TakeOverGuard&) = delete;
    TakeOverGuard& operator=(const TakeOverGuard&) = delete;

    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
    bool locked_ = false;
};

// Removes the lock file when it is stale, judged again under the guard, as the
// file may have been replaced or renewed since the caller looked. Gives whether the
// caller may try to create the file again at once.
bool remove_if_stale(int dir_fd) {
    const char* name = kLockFileName.data();
    struct stat st {};
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_stale(st))
        return false;
    // Another process judging it at this moment: wait as for a held lock.
    TakeOverGuard guard(dir_fd, std::chrono::milliseconds(0));
    if (!guard.held())
        return false;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_stale(st))
        return false;
    // One that cannot be removed falls through to the wait, so the call still ends in
    // time.
    return unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT;
}

// Removes the lock file when it is the one open at `file_fd`.
void remove_own(int dir_fd, int file_fd) {
    TakeOverGuard guard(dir_fd, kGuardPatience);
    if (!guard.held())
        return;  // left to go stale: better late than removing another holder's lock
    struct stat at {};
    struct stat own {};
    if (fstatat(dir_fd, kLockFileName.data(), &at, AT_SYMLINK_NOFOLLOW) == 0 && fstat(file_fd, &own) == 0 &&
        at.st_dev == own.st_dev && at.st_ino == own.st_ino)
        unlinkat(dir_fd, kLockFileName.data(), 0);
}

}  // namespace

class LockAcquirer {
public:
    // The held lock's open directory and file.
    struct PosixKeeper final : DeviceLock::Keeper {
        int dir_fd = -1;
        int file_fd = -1;

        PosixKeeper(int dir, int file) : dir_fd(dir), file_fd(file) {}
        ~PosixKeeper() override {
            stop();
            close(file_fd);
            close(dir_fd);
        }

        // Under the guard, so that a process judging the file stale at this moment
        // either sees it renewed or has removed it already.
        void renew() override {
            TakeOverGuard guard(dir_fd, kGuardPatience);
            if (guard.held())
                futimens(file_fd, nullptr);
        }
        void remove_own_file() override { remove_own(dir_fd, file_fd); }
    };

    static DeviceLock make(fs::path path, std::unique_ptr<DeviceLock::Keeper> keeper) {
        return DeviceLock(std::move(path), std::move(keeper));
    }
    static std::unique_ptr<PosixKeeper> keeper(int dir_fd, int file_fd) {
        return std::make_unique<PosixKeeper>(dir_fd, file_fd);
    }
};

fs::path signin_dir() {
    if (std::string_view explicit_dir = env_value("CORVANE_SIGNIN_DIR"); !explicit_dir.empty())
        return fs::path(std::string(explicit_dir));
    std::string_view runtime = env_value("XDG_RUNTIME_DIR");
    fs::path base = runtime.empty() ? temporary_dir() : fs::path(std::string(runtime));
    std::string_view home = env_value("HOME");
    if (!is_valid_utf8(home))
        home = {};
    char name[32];
    std::snprintf(name, sizeof name, "corvane-signin-%08x", signin_dir_hash(home));
    return base / name;
}

base::ErrorOr<void> ensure_private_dir(const fs::path& requested) {
    if (requested.empty())
        return base::Error::from_string("sign-in directory: empty path");
    fs::path dir = without_trailing_separators(requested);
    if (fs::path parent = dir.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return base::Error::from_string("sign-in directory: " + ec.message());
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return base::Error::from_string(errno_text("sign-in directory", errno));
    return check_private_dir(dir);
}

base::ErrorOr<DeviceLock, LockError> acquire_lock(const fs::path& dir, std::chrono::milliseconds max_wait) {
    if (auto ready = ensure_private_dir(dir); ready.is_error())
        return LockError{LockError::Kind::FileSystem, ready.error().text()};
    fs::path path = without_trailing_separators(dir) / kLockFileName;
    // Every step works on the directory opened here, whose flock is the take-over guard.
    int dir_fd = open(without_trailing_separators(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return LockError{LockError::Kind::FileSystem, errno_text("sign-in directory", errno)};
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int fd =
            openat(dir_fd, kLockFileName.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // Nothing reads the pid back; a failed write still leaves a valid lock.
            (void)write_all(fd, std::to_string(getpid()) + "\n");
            auto keeper = LockAcquirer::keeper(dir_fd, fd);
            if (!keeper->start()) {
                // Unrenewed, the lock would be lost to the staleness rule mid-operation.
                keeper->remove_own_file();
                return LockError{LockError::Kind::FileSystem, "device lock: cannot start its thread"};
            }
            return LockAcquirer::make(path, std::move(keeper));
        }
        if (errno != EEXIST) {
            int code = errno;
            close(dir_fd);
            return LockError{LockError::Kind::FileSystem, errno_text("device lock", code)};
        }
        // An abandoned lock is taken over at once.
        if (remove_if_stale(dir_fd))
            continue;
        if (std::chrono::steady_clock::now() - start >= max_wait) {
            close(dir_fd);
            return LockError{LockError::Kind::TimedOut, {}};
        }
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

int64_t read_signed_out_at(const fs::path& dir) {
    if (check_private_dir(without_trailing_separators(dir)).is_error())
        return 0;
    fs::path path = without_trailing_separators(dir) / kMarkerFileName;
    // Non-blocking open: a FIFO in place of the marker must not hang the reader.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st {};
    std::string text;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (ok) {
        char buffer[4096];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
        ok = text.size() <= kMaxMarkerBytes;
    }
    close(fd);
    return ok ? parse_signed_out_at(text) : 0;
}

std::optional<int64_t> write_signed_out_at(const fs::path& dir, const WallClockMs& clock) {
    if (ensure_private_dir(dir).is_error())
        return std::nullopt;
    int64_t value = next_signed_out_at(read_signed_out_at(dir), clock());
    fs::path path = without_trailing_separators(dir) / kMarkerFileName;
    // Non-blocking, and only into a regular file: a FIFO in place of the marker would
    // otherwise block the sign-out forever while it holds the device lock.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    bool written = write_all(fd, std::to_string(value) + "\n");
    if (close(fd) != 0)
        written = false;
    if (!written)
        return std::nullopt;
    return value;
}

}  // namespace keyloft
