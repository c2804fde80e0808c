// The sign-in directory, the device lock and the sign-out marker.
//
// The sign-in directory holds two files shared by every standalone of the user:
// "device.lock" (exists exactly while some process holds the device lock) and
// "signed-out-at" (the time of the last sign-out everywhere). The directory must be
// private to the user: created 0700, and an existing one must belong to the user and
// not be writable by group or others (and, below the shared temporary directory, must
// not be a symbolic link). A directory that is not private is never used: the lock
// fails and the marker reads 0 and is not written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <base/error_or.h>
#include <keyloft/clock.h>

namespace keyloft {

inline constexpr std::string_view kLockFileName = "device.lock";
inline constexpr std::string_view kMarkerFileName = "signed-out-at";
// A lock file older than this (by its last-write time) is abandoned.
inline constexpr std::chrono::seconds kLockStaleAfter{20};
// Pause between attempts while the lock is held elsewhere.
inline constexpr std::chrono::milliseconds kLockRetryPause{40};
// How often a holder renews its lock file's last-write time, well inside
// kLockStaleAfter, so that a holder that is slow (not dead) keeps the lock.
inline constexpr std::chrono::seconds kLockRefreshEvery{2};
// The wait every caller passes to acquire_lock.
inline constexpr std::chrono::milliseconds kDefaultLockWait{3000};

// The sign-in directory, worked out afresh from the environment: CORVANE_SIGNIN_DIR when
// set and not empty; else XDG_RUNTIME_DIR (when set and not empty) or the temporary
// directory, joined with "corvane-signin-" + 8 hex digits of signin_dir_hash(HOME).
// Touches nothing, cannot fail.
std::filesystem::path signin_dir();

// The low 32 bits of the 64-bit FNV-1a hash of the bytes.
uint32_t signin_dir_hash(std::string_view bytes);

// Creates the directory (0700, missing parents as usual) and checks that it is private.
// The error names the reason.
base::ErrorOr<void> ensure_private_dir(const std::filesystem::path& dir);

// The held device lock. Released (its file removed) when it goes out of scope, on every
// path of its owner; release() may come earlier, and a second release does nothing.
//
// While it is held, a thread of the lock's own renews the file's last-write time every
// kLockRefreshEvery, so a holder that is slow (a long request, a blocked main thread)
// is never taken for abandoned; a holder whose process dies stops renewing, and the
// staleness rule frees the lock. The file stays open, so its inode is never reused
// while the lock is held.
class DeviceLock {
public:
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    const std::filesystem::path& path() const { return path_; }
    bool held() const { return held_; }

    // Stops the renewal, then removes the lock file only while it is still the file this
    // holder created: a holder that lost the lock (its process stood still past the
    // staleness rule) must not remove the lock of the one that took over.
    void release();

private:
    friend class LockAcquirer;
    struct Keeper;
    DeviceLock(std::filesystem::path path, std::unique_ptr<Keeper> keeper);

    std::filesystem::path path_;
    std::unique_ptr<Keeper> keeper_;
    bool held_ = false;
};

struct LockError {
    enum class Kind { TimedOut, FileSystem };
    Kind kind = Kind::TimedOut;
    // For FileSystem: what failed; empty for a time-out. Callers report "busy" for both.
    std::string message;
};

// Takes the device lock in `dir`, waiting up to `max_wait` (monotonic clock) in steps of
// kLockRetryPause while a fresh lock file exists; a lock file older than kLockStaleAfter
// (wall clock against its last-write time) is removed and the lock taken. Among keyloft
// processes the take-over is one step: the file is judged stale again and removed
// under an exclusive flock of the directory, so no process removes a lock file that
// another has just created or renewed.
base::ErrorOr<DeviceLock, LockError> acquire_lock(const std::filesystem::path& dir,
                                                  std::chrono::milliseconds max_wait = kDefaultLockWait);

inline void release_lock(DeviceLock& lock) {
    lock.release();
}

// The sign-out marker's value; 0 when it is missing, unreadable, not a number, or the
// directory is not private. Never fails, creates nothing.
int64_t read_signed_out_at(const std::filesystem::path& dir);

// Parses a marker text: Unicode white space trimmed, then [+-]?[0-9]+ in the signed
// 64-bit range; 0 for anything else (including text that is not UTF-8).
int64_t parse_signed_out_at(std::string_view text);

// The value a new marker gets: previous + 1 (wrapping) when that is greater than now,
// else now.
int64_t next_signed_out_at(int64_t previous, int64_t now);

// Writes the marker by the rule above (call it while holding the device lock). Gives
// the value written, or nothing when it could not be written (callers ignore that).
std::optional<int64_t> write_signed_out_at(const std::filesystem::path& dir,
                                           const WallClockMs& clock = now_ms);

}  // namespace keyloft
