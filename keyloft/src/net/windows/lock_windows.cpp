// The sign-in directory, device lock and marker on Windows. The directory lies below
// the user's own temporary directory. The lock file is made with CREATE_NEW and its
// age read from its last-write time in 100 ns intervals; it is opened so that other
// processes may read, write and delete it while it is open.
#include <keyloft/lock.h>

#include <windows.h>

#include <cstdio>
#include <thread>
#include <utility>

#include <keyloft/text.h>

#include "../lock_keeper.h"
#include <base/windows/wide_text.h>

namespace keyloft {
namespace fs = std::filesystem;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A marker holds at most a few dozen bytes; anything far larger is no marker.
constexpr DWORD kMaxMarkerBytes = 64 * 1024;

std::optional<std::wstring> env_value(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size)
        return std::nullopt;
    value.resize(length);
    return value;
}

fs::path temporary_dir() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    if (length == 0 || length > MAX_PATH + 1)
        return fs::path(L".");
    return fs::path(std::wstring(buffer, length));
}

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid())
            CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

int64_t ticks(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// Whether the open lock file's last write lies more than kLockStaleAfter (in 100 ns
// intervals) before the precise system time. One from the future is never stale.
bool is_stale(HANDLE file) {
    FILETIME written{};
    if (!GetFileTime(file, nullptr, nullptr, &written))
        return false;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    constexpr int64_t kStaleTicks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kLockStaleAfter).count() / 100;
    return ticks(now) >= ticks(written) && ticks(now) - ticks(written) > kStaleTicks;
}

// Marks the open file for deletion: the file judged is the file removed, never one
// that another process has created under the name meanwhile.
bool delete_open_file(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Removes the lock file when it is stale. Gives whether the caller may try to create
// it again at once; one that cannot be removed falls through to the wait.
bool remove_if_stale(const fs::path& path) {
    Handle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !is_stale(file.get()))
        return false;
    return delete_open_file(file.get());
}

// Whether both handles name the same file (volume and file index).
bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// Removes the lock file when it is still the one open at `own`: a holder that lost the
// lock (it stood still past the staleness rule) must not remove the next holder's.
void remove_own(const fs::path& path, HANDLE own) {
    Handle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid() && same_file(file.get(), own))
        delete_open_file(file.get());
}

bool is_existing_directory(const fs::path& dir) {
    DWORD attributes = GetFileAttributesW(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool write_all(HANDLE file, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

class LockAcquirer {
public:
    // The held lock's open file, and its name.
    struct WindowsKeeper final : DeviceLock::Keeper {
        Handle file;
        fs::path path;

        WindowsKeeper(Handle handle, fs::path name) : file(std::move(handle)), path(std::move(name)) {}
        ~WindowsKeeper() override { stop(); }

        void renew() override {
            FILETIME now{};
            GetSystemTimePreciseAsFileTime(&now);
            SetFileTime(file.get(), nullptr, nullptr, &now);
        }
        void remove_own_file() override { remove_own(path, file.get()); }
    };

    static DeviceLock make(fs::path path, std::unique_ptr<DeviceLock::Keeper> keeper) {
        return DeviceLock(std::move(path), std::move(keeper));
    }
    static std::unique_ptr<WindowsKeeper> keeper(Handle file, const fs::path& path) {
        return std::make_unique<WindowsKeeper>(std::move(file), path);
    }
};

fs::path signin_dir() {
    if (auto explicit_dir = env_value(L"CORVANE_SIGNIN_DIR"); explicit_dir && !explicit_dir->empty())
        return fs::path(*explicit_dir);
    auto runtime = env_value(L"XDG_RUNTIME_DIR");
    fs::path base = runtime && !runtime->empty() ? fs::path(*runtime) : temporary_dir();
    std::string home;
    if (auto wide_home = env_value(L"HOME"))
        home = base::windows::to_utf8(*wide_home).value_or("");
    wchar_t name[32];
    std::swprintf(name, 32, L"corvane-signin-%08x", static_cast<unsigned>(signin_dir_hash(home)));
    return base / name;
}

// Below the user's own temporary directory, which no other user can reach.
base::ErrorOr<void> ensure_private_dir(const fs::path& dir) {
    if (dir.empty())
        return base::Error::from_string("sign-in directory: empty path");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return base::Error::from_string("sign-in directory: " + ec.message());
    if (!is_existing_directory(dir))
        return base::Error::from_string("sign-in directory is not a directory");
    return {};
}

base::ErrorOr<DeviceLock, LockError> acquire_lock(const fs::path& dir, std::chrono::milliseconds max_wait) {
    if (auto ready = ensure_private_dir(dir); ready.is_error())
        return LockError{LockError::Kind::FileSystem, ready.error().text()};
    fs::path path = dir / std::string(kLockFileName);
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Kept open without delete access, so that readers need not share deletion.
        Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) {
            // Nothing reads the pid back; a failed write still leaves a valid lock.
            (void)write_all(file.get(), std::to_string(GetCurrentProcessId()) + "\n");
            auto keeper = LockAcquirer::keeper(std::move(file), path);
            if (!keeper->start()) {
                keeper->remove_own_file();
                return LockError{LockError::Kind::FileSystem, "device lock: cannot start its thread"};
            }
            return LockAcquirer::make(path, std::move(keeper));
        }
        DWORD code = GetLastError();
        // A file whose deletion is pending (its holder still has it open) refuses
        // access until it is gone: wait for it as for a held lock.
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
            return LockError{LockError::Kind::FileSystem, base::windows::error_text("device lock", code)};
        if (remove_if_stale(path))
            continue;
        if (std::chrono::steady_clock::now() - start >= max_wait)
            return LockError{LockError::Kind::TimedOut, {}};
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

int64_t read_signed_out_at(const fs::path& dir) {
    if (!is_existing_directory(dir))
        return 0;
    Handle file(CreateFileW((dir / std::string(kMarkerFileName)).c_str(), GENERIC_READ, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK)
        return 0;
    std::string text;
    for (;;) {
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            return 0;
        if (got == 0)
            break;
        text.append(buffer, got);
        if (text.size() > kMaxMarkerBytes)
            return 0;
    }
    return parse_signed_out_at(text);
}

std::optional<int64_t> write_signed_out_at(const fs::path& dir, const WallClockMs& clock) {
    if (ensure_private_dir(dir).is_error())
        return std::nullopt;
    int64_t value = next_signed_out_at(read_signed_out_at(dir), clock());
    Handle file(CreateFileW((dir / std::string(kMarkerFileName)).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK)
        return std::nullopt;
    if (!write_all(file.get(), std::to_string(value) + "\n"))
        return std::nullopt;
    return value;
}

}  // namespace keyloft
