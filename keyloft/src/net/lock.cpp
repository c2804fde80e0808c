#include <keyloft/lock.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <keyloft/text.h>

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

int64_t written_ns(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// A marker holds at most a few dozen bytes; anything far larger is no marker.
constexpr size_t kMaxMarkerBytes = 64 * 1024;

}  // namespace

class LockAcquirer {
public:
    static DeviceLock make(fs::path path, const struct stat& st) {
        return DeviceLock(std::move(path), st.st_dev, st.st_ino, written_ns(st));
    }
};

uint32_t signin_dir_hash(std::string_view bytes) {
    uint32_t h = 0x84222325u;
    for (unsigned char b : bytes)
        h = (h ^ b) * 0x1B3u;
    return h;
}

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

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), device_(other.device_), inode_(other.inode_),
      written_ns_(other.written_ns_), held_(other.held_) {
    other.held_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
        written_ns_ = other.written_ns_;
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

void DeviceLock::release() {
    if (!held_)
        return;
    held_ = false;
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_ &&
        written_ns(st) == written_ns_)
        unlink(path_.c_str());
}

base::ErrorOr<DeviceLock, LockError> acquire_lock(const fs::path& dir, std::chrono::milliseconds max_wait) {
    if (auto ready = ensure_private_dir(dir); ready.is_error())
        return LockError{LockError::Kind::FileSystem, ready.error().text()};
    fs::path path = without_trailing_separators(dir) / kLockFileName;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // Nothing reads the pid back; a failed write still leaves a valid lock.
            (void)write_all(fd, std::to_string(getpid()) + "\n");
            // The identity is taken after the write, which sets the last-write time.
            struct stat st {};
            if (fstat(fd, &st) != 0) {
                int code = errno;
                close(fd);
                unlink(path.c_str());
                return LockError{LockError::Kind::FileSystem, errno_text("device lock", code)};
            }
            close(fd);
            return LockAcquirer::make(path, st);
        }
        if (errno != EEXIST)
            return LockError{LockError::Kind::FileSystem, errno_text("device lock", errno)};

        struct stat st {};
        timespec now{};
        if (lstat(path.c_str(), &st) == 0 && clock_gettime(CLOCK_REALTIME, &now) == 0) {
            __int128 age = to_ns(now) - to_ns(st.st_mtim);
            constexpr __int128 kStaleNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(kLockStaleAfter).count();
            if (age > kStaleNs) {
                // An abandoned lock: take it over at once. One that cannot be removed
                // falls through to the wait, so the call still ends in time.
                if (unlink(path.c_str()) == 0 || errno == ENOENT)
                    continue;
            }
        }
        if (std::chrono::steady_clock::now() - start >= max_wait)
            return LockError{LockError::Kind::TimedOut, {}};
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

int64_t parse_signed_out_at(std::string_view text) {
    if (!is_valid_utf8(text))
        return 0;
    text = trim_unicode_whitespace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return 0;
    // Accumulate as a negative number, which reaches INT64_MIN.
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        int digit = c - '0';
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return 0;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == std::numeric_limits<int64_t>::min())
        return 0;
    return -value;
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

int64_t next_signed_out_at(int64_t previous, int64_t now) {
    auto incremented = static_cast<int64_t>(static_cast<uint64_t>(previous) + 1);
    return incremented > now ? incremented : now;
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
