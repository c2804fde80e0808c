// The sign-in directory, the device lock and the marker on Windows under Wine: file
// times set with SetFileTime, several processes contending.
#include <keyloft/lock.h>

#include <windows.h>

#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "../keyloft/lock_cases.h"
#include "../support/file_text.h"
#include "win_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::test::read_file;
using corvane::test::write_file;
using keyloft::LockError;
using win_test::EnvScope;
using win_test::TempDir;

// Sets the last-write time `age` before now (negative: in the future), in 100 ns.
void set_age(const fs::path& path, std::chrono::milliseconds age, DWORD flags = 0) {
    // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs, and sharing read, write and delete lets
    // this open succeed while a lock holder has the file open. Opening a directory needs
    // FILE_FLAG_BACKUP_SEMANTICS in flags.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              flags, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    // FILETIME comes as two 32-bit halves; joining them lets the subtraction borrow across the
    // halves.
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // An age of 60 s is 60,000,000,000 ns, or 600,000,000 ticks. A negative age becomes a huge
    // unsigned number, and the subtraction wraps round to an addition, which gives a time in the
    // future.
    ticks.QuadPart -=
        static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(age).count() / 100);
    FILETIME written{ticks.LowPart, ticks.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
}

// A lock file left by some holder `age` ago.
void plant_lock(const fs::path& dir, std::chrono::milliseconds age) {
    // The order matters: writing the text sets the last-write time to now, so the age has to be
    // set last.
    fs::create_directories(dir);
    write_file(dir / "device.lock", "1\n");
    set_age(dir / "device.lock", age);
}

fs::path temp_path() {
    wchar_t buffer[MAX_PATH + 1];
    // The returned length leaves out the terminator, so the string is built from exactly the
    // characters of the path.
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return fs::path(std::wstring(buffer, length));
}

TEST(SigninDir, FromEnvironment) {
    struct Case {
        const wchar_t* explicit_dir;
        const wchar_t* runtime;
        const wchar_t* home;
        fs::path expected;
    };
    // The suffix follows HOME alone: "abc" gives 0541574b under the temp folder and under C:\run
    // alike. An explicit directory wins over the others and is taken as it stands, relative and
    // without a suffix; an empty value counts as not given.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, temp_path() / L"corvane-signin-84222325"},
        {nullptr, nullptr, L"abc", temp_path() / L"corvane-signin-0541574b"},
        {nullptr, nullptr, L"/home/user", temp_path() / L"corvane-signin-09ba673d"},
        {nullptr, nullptr, L"\xd800", temp_path() / L"corvane-signin-84222325"},  // no Unicode: no bytes
        {nullptr, L"C:\\run", L"abc", fs::path(L"C:\\run") / L"corvane-signin-0541574b"},
        {nullptr, L"", L"abc", temp_path() / L"corvane-signin-0541574b"},
        {L"", nullptr, L"abc", temp_path() / L"corvane-signin-0541574b"},
        {L"rel\\dir", L"C:\\run", L"abc", fs::path(L"rel\\dir")},
    };
    for (const Case& c : cases) {
        // Every row sets all three variables in a scope of its own, so nothing carries over from
        // the row before.
        EnvScope env;
        env.set(L"CORVANE_SIGNIN_DIR", c.explicit_dir);
        env.set(L"XDG_RUNTIME_DIR", c.runtime);
        env.set(L"HOME", c.home);
        EXPECT_EQ(keyloft::signin_dir(), c.expected) << c.expected.string();
    }
}

TEST(DeviceLock, TakeAndRelease) {
    TempDir tmp(L"keyloft-lock");
    keyloft_test::expect_take_and_release(tmp.path(), std::to_string(GetCurrentProcessId()));
}

TEST(DeviceLock, StalenessAndWaitTimings) {
    TempDir tmp(L"keyloft-lock");
    // plant_lock goes in as a callback, so the shared cases can ask for a lock of a given age
    // without knowing about Windows file times.
    keyloft_test::expect_staleness_and_wait_timings(tmp.path(), plant_lock);
}

// A stale lock that cannot be removed (a directory in its place) must not make the
// call spin past its wait.
TEST(DeviceLock, UnremovableStaleLockEndsInTime) {
    TempDir tmp(L"keyloft-lock");
    // The entry "x" keeps the directory from being empty, so a plain delete of device.lock fails.
    // It is made before set_age because adding an entry can renew the directory's own time.
    fs::create_directories(tmp.path() / "device.lock" / "x");
    set_age(tmp.path() / "device.lock", 60s, FILE_FLAG_BACKUP_SEMANTICS);
    auto start = std::chrono::steady_clock::now();
    auto lock = keyloft::acquire_lock(tmp.path(), 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(lock.is_error());
    EXPECT_LT(took, 2s);
}

// Processes that contend for the lock never overlap inside it.
TEST(DeviceLock, ExcludesOtherProcesses) {
    TempDir tmp(L"keyloft-lock");
    fs::path counter = tmp.path() / "counter";
    write_file(counter, "0");
    constexpr int kProcesses = 6, kRounds = 25;
    std::vector<std::future<win_test::RunResult>> children;
    for (int p = 0; p < kProcesses; ++p) {
        // launch::async gives each child a thread of its own, so the six run at once; a deferred
        // launch would run them one after another at get(). The lambda captures by reference, so
        // the paths must outlive the loop of get() calls below.
        children.push_back(std::async(std::launch::async, [&] {
            return win_test::run(win_test::program_dir() / L"win_lock_tool.exe",
                                 {(tmp.path() / "signin").wstring(), counter.wstring(),
                                  (tmp.path() / "inside").wstring(), std::to_wstring(kRounds)});
        }));
    }
    for (auto& child : children)
        EXPECT_EQ(child.get().status, 0u);
    // Six processes times 25 rounds make 150. If two holders both read 41, both would write 42,
    // and the total would fall short.
    EXPECT_EQ(read_file(counter), std::to_string(kProcesses * kRounds));
    EXPECT_FALSE(fs::exists(tmp.path() / "signin" / "device.lock"));
}

// A holder renews its file's last-write time, so a slow holder is never stale.
TEST(DeviceLock, HolderRenewsItsFile) {
    TempDir tmp(L"keyloft-lock");
    auto lock = keyloft::acquire_lock(tmp.path(), 0ms);
    ASSERT_FALSE(lock.is_error());
    set_age(lock.value().path(), 19s);
    // Long enough for one renewal to happen. Without it the file would by now look 19.5 s plus a
    // whole refresh interval old.
    std::this_thread::sleep_for(keyloft::kLockRefreshEvery + 500ms);
    // A wait of 0 ms means that the second caller cannot outlast the holder; it has to be turned
    // away on the file's age.
    auto other = keyloft::acquire_lock(tmp.path(), 0ms);
    EXPECT_TRUE(other.is_error());
}

TEST(SignedOutMarker, ReadAndWriteRule) {
    TempDir tmp(L"keyloft-marker");
    fs::path dir = tmp.path() / "signin";
    EXPECT_EQ(keyloft::read_signed_out_at(dir), 0);  // no directory, nothing made
    EXPECT_FALSE(fs::exists(dir));
    fs::create_directories(dir);
    // White space around the number and a sign are accepted, but the rest must be a number as a
    // whole, so "5a" gives 0 and not 5. The last text is 2^63, one more than int64_t holds, and
    // reads as 0 instead of being clamped.
    const std::pair<std::string, int64_t> texts[] = {
        {"1700000000000\n", 1700000000000}, {" +5 ", 5}, {"\t-5\r\n", -5}, {"5a", 0}, {"+", 0}, {"", 0},
        {"9223372036854775808", 0},
    };
    for (const auto& [text, value] : texts) {
        write_file(dir / "signed-out-at", text);
        EXPECT_EQ(keyloft::read_signed_out_at(dir), value) << text;
    }
    write_file(dir / "signed-out-at", "1000\n");
    // The marker must grow with each write, even when the clock is behind: with 1000 stored and a
    // clock of 500 the result is 1000 + 1. With 1001 stored and a clock of 2000 the clock wins.
    EXPECT_EQ(keyloft::write_signed_out_at(dir, [] { return int64_t{500}; }), 1001);
    EXPECT_EQ(read_file(dir / "signed-out-at"), "1001\n");
    EXPECT_EQ(keyloft::write_signed_out_at(dir, [] { return int64_t{2000}; }), 2000);
    EXPECT_EQ(keyloft::read_signed_out_at(dir), 2000);
    // Written into missing folders too.
    EXPECT_EQ(keyloft::write_signed_out_at(tmp.path() / "new" / "dir", [] { return int64_t{7}; }), 7);
    int64_t now = keyloft::now_ms();
    // A clock in seconds would be about a thousand times too small to pass.
    EXPECT_GT(now, 1'700'000'000'000);  // GetSystemTimePreciseAsFileTime in Unix ms
}

}  // namespace
