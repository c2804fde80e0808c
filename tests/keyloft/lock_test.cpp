#include <keyloft/lock.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/file_text.h"
#include "lock_cases.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::test::read_file;
using corvane::test::write_file;
using keyloft::LockError;

// A private scratch directory per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "keyloft-lock-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets environment variables for one scope and restores them.
class EnvScope {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A lock file left by some holder `age` ago (negative: in the future).
void plant_lock(const fs::path& dir, std::chrono::milliseconds age) {
    fs::create_directories(dir);
    fs::path path = dir / "device.lock";
    write_file(path, "1\n");
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t ns = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec -
                 std::chrono::duration_cast<std::chrono::nanoseconds>(age).count();
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SigninDir, FromEnvironment) {
    struct Case {
        const char* explicit_dir;
        const char* runtime;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "/tmp/corvane-signin-84222325"},
        {nullptr, nullptr, "abc", "/tmp/corvane-signin-0541574b"},
        {nullptr, nullptr, "/home/user", "/tmp/corvane-signin-09ba673d"},
        {nullptr, nullptr, "\xff\xfe", "/tmp/corvane-signin-84222325"},  // not UTF-8: no bytes
        {nullptr, "/run/user/7", "abc", "/run/user/7/corvane-signin-0541574b"},
        {nullptr, "", "abc", "/tmp/corvane-signin-0541574b"},
        {"", nullptr, "abc", "/tmp/corvane-signin-0541574b"},
        {"rel/dir", "/run/user/7", "abc", "rel/dir"},
        {"/x/\xff", nullptr, nullptr, "/x/\xff"},
    };
    for (const Case& c : cases) {
        EnvScope env;
        env.set("CORVANE_SIGNIN_DIR", c.explicit_dir);
        env.set("XDG_RUNTIME_DIR", c.runtime);
        env.set("HOME", c.home);
        env.set("TMPDIR", nullptr);
        EXPECT_EQ(keyloft::signin_dir().native(), c.expected) << c.expected;
    }
    EnvScope env;
    env.set("CORVANE_SIGNIN_DIR", nullptr);
    env.set("XDG_RUNTIME_DIR", nullptr);
    env.set("HOME", nullptr);
    env.set("TMPDIR", "/var/tmp/me");
    EXPECT_EQ(keyloft::signin_dir().native(), "/var/tmp/me/corvane-signin-84222325");
}

TEST(SigninDir, HashIsLow32BitsOfFnv1a64) {
    std::ifstream in(fs::path(CORVANE_TEST_DATA_DIR) / "vectors/fnv1a64.json");
    auto doc = nlohmann::json::parse(in);
    size_t checked = 0;
    for (const auto& vector : doc["vectors"]) {
        std::string hex = vector["input_hex"];
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        uint64_t full = std::stoull(vector["fnv1a_64"].get<std::string>(), nullptr, 16);
        EXPECT_EQ(keyloft::signin_dir_hash(bytes), static_cast<uint32_t>(full)) << hex;
        ++checked;
    }
    EXPECT_EQ(checked, 203u);
}

TEST(DeviceLock, TakeAndRelease) {
    TempDir tmp;
    keyloft_test::expect_take_and_release(tmp.path(), std::to_string(getpid()));
    EXPECT_EQ(fs::status(tmp.path() / "a" / "b").permissions(), fs::perms::owner_all);
}

TEST(DeviceLock, ReleaseSparesALockThatIsNoLongerItsOwn) {
    TempDir tmp;
    fs::path file = tmp.path() / "device.lock";
    for (bool keep_inode_busy : {true, false}) {
        SCOPED_TRACE(keep_inode_busy);
        auto lock = keyloft::acquire_lock(tmp.path(), 0ms);
        ASSERT_FALSE(lock.is_error());
        // Taken over as stale by another holder meanwhile; its file may get the same
        // inode number, but never the same last-write time.
        fs::remove(file);
        if (keep_inode_busy)
            write_file(tmp.path() / "placeholder", "");
        std::this_thread::sleep_for(30ms);
        auto other = keyloft::acquire_lock(tmp.path(), 0ms);
        ASSERT_FALSE(other.is_error());
        lock.value().release();
        EXPECT_TRUE(fs::exists(file));
        other.value().release();
        EXPECT_FALSE(fs::exists(file));
        fs::remove(tmp.path() / "placeholder");
    }
}

TEST(DeviceLock, StalenessAndWaitTimings) {
    TempDir tmp;
    keyloft_test::expect_staleness_and_wait_timings(tmp.path(), plant_lock);
}

// A stale lock that cannot be removed (here a directory in its place) must not make
// the call spin past its wait.
TEST(DeviceLock, UnremovableStaleLockEndsInTime) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "device.lock" / "x");
    timespec old[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tmp.path() / "device.lock").c_str(), old, 0), 0);
    auto start = std::chrono::steady_clock::now();
    auto lock = keyloft::acquire_lock(tmp.path(), 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(lock.is_error());
    EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut);
    EXPECT_LT(took, 2s);
}

// Processes that contend for the lock never overlap inside it: each one checks that
// nobody else is inside and does an unguarded read-modify-write of a counter.
TEST(DeviceLock, ExcludesOtherProcesses) {
    TempDir tmp;
    fs::path dir = tmp.path() / "signin";
    fs::path counter = tmp.path() / "counter";
    fs::path inside = tmp.path() / "inside";
    write_file(counter, "0");
    constexpr int kProcesses = 16, kRounds = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            for (int round = 0; round < kRounds && status == 0; ++round) {
                auto lock = keyloft::acquire_lock(dir, 20s);
                if (lock.is_error()) {
                    status = 2;
                    break;
                }
                int fd = open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                if (fd < 0)
                    status = 3;
                else
                    close(fd);
                int value = std::stoi(read_file(counter));
                usleep(200);
                write_file(counter, std::to_string(value + 1));
                unlink(inside.c_str());
            }
            _exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(read_file(counter), std::to_string(kProcesses * kRounds));
    EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

// The seconds since the file's last write.
double age_of(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) + (now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}

// Processes that all find the same abandoned lock take it over one at a time: none
// removes the fresh lock that another has just put in its place. Each round plants a
// lock file 30 s old and lets 16 processes loose on it at once.
TEST(DeviceLock, StaleLockIsTakenOverByOneHolderAtATime) {
    TempDir tmp;
    fs::path dir = tmp.path() / "signin";
    fs::path inside = tmp.path() / "inside";
    constexpr int kProcesses = 16, kRounds = 100;
    enum : int { kNotTaken = 0, kHeld = 1, kOverlap = 3 };
    int overlapping_rounds = 0, holders = 0;
    for (int round = 0; round < kRounds; ++round) {
        plant_lock(dir, 30s);
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(start[1]);
                char byte;
                (void)!read(start[0], &byte, 1);  // returns when the parent closes its end
                auto lock = keyloft::acquire_lock(dir, 100ms);
                if (lock.is_error())
                    _exit(kNotTaken);
                int fd = open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                if (fd < 0)
                    _exit(kOverlap);
                close(fd);
                usleep(20'000);
                unlink(inside.c_str());
                _exit(kHeld);
            }
            children.push_back(pid);
        }
        close(start[0]);
        close(start[1]);
        bool overlap = false;
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status)) << status;
            overlap |= WEXITSTATUS(status) == kOverlap;
            holders += WEXITSTATUS(status) == kHeld;
        }
        overlapping_rounds += overlap;
        unlink(inside.c_str());
    }
    EXPECT_EQ(overlapping_rounds, 0);
    EXPECT_GE(holders, kRounds);
}

// A holder keeps its lock file fresh from a thread of the lock's own, so a holder that
// is busy past the staleness rule keeps the lock; once released it touches nothing.
TEST(DeviceLock, HolderKeepsItsLockFresh) {
    TempDir tmp;
    fs::path file = tmp.path() / "device.lock";
    auto lock = keyloft::acquire_lock(tmp.path(), 0ms);
    ASSERT_FALSE(lock.is_error());
    timespec old[2] = {{1, 0}, {1, 0}};  // as if the holder had stood still since 1970
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    std::this_thread::sleep_for(keyloft::kLockRefreshEvery + 500ms);
    EXPECT_LT(age_of(file), 2.0);
    auto other = keyloft::acquire_lock(tmp.path(), 0ms);
    ASSERT_TRUE(other.is_error());
    EXPECT_EQ(other.error().kind, LockError::Kind::TimedOut);
    EXPECT_EQ(read_file(file), std::to_string(getpid()) + "\n");

    lock.value().release();
    EXPECT_FALSE(fs::exists(file));
    plant_lock(tmp.path(), 10s);  // another holder's, which this one must leave alone
    std::this_thread::sleep_for(keyloft::kLockRefreshEvery + 500ms);
    EXPECT_GT(age_of(file), 10.0);
}

// The sign-in directory decides who may hold the lock and announce a sign-out, so one
// that other users can change is never used.
TEST(DeviceLock, RefusesADirectoryThatIsNotPrivate) {
    TempDir tmp;
    auto check_refused = [](const fs::path& dir, const char* why) {
        SCOPED_TRACE(why);
        auto lock = keyloft::acquire_lock(dir, 0ms);
        ASSERT_TRUE(lock.is_error());
        EXPECT_EQ(lock.error().kind, LockError::Kind::FileSystem);
        EXPECT_FALSE(lock.error().message.empty());
        EXPECT_EQ(keyloft::read_signed_out_at(dir), 0);
        EXPECT_FALSE(keyloft::write_signed_out_at(dir, [] { return int64_t{9}; }));
    };

    fs::path shared = tmp.path() / "shared";
    fs::create_directory(shared);
    write_file(shared / "signed-out-at", "5\n");
    chmod(shared.c_str(), 0770);
    check_refused(shared, "group-writable");
    chmod(shared.c_str(), 0757);
    check_refused(shared, "writable by others");
    EXPECT_EQ(read_file(shared / "signed-out-at"), "5\n");
    EXPECT_FALSE(fs::exists(shared / "device.lock"));
    chmod(shared.c_str(), 0755);
    EXPECT_EQ(keyloft::read_signed_out_at(shared), 5);  // not writable by others: fine

    fs::path real = tmp.path() / "real";
    fs::create_directory(real);
    chmod(real.c_str(), 0700);
    fs::create_directory_symlink(real, tmp.path() / "link");
    check_refused(tmp.path() / "link", "symbolic link below the temporary directory");

    write_file(tmp.path() / "file", "");
    check_refused(tmp.path() / "file", "not a directory");

    if (geteuid() == 0) {
        fs::path foreign = tmp.path() / "foreign";
        fs::create_directory(foreign);
        chmod(foreign.c_str(), 0700);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        check_refused(foreign, "owned by another user");
    }
}

TEST(SignedOutMarker, Parse) {
    const std::pair<std::string, int64_t> cases[] = {
        {"1735689600000\n", 1735689600000},
        {" +5 ", 5},
        {"\t-5\r\n", -5},
        {"\xC2\xA0"
         "7\xE3\x80\x80",
         7},  // Unicode white space
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"0005", 5},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
        {"5a", 0},
        {"+", 0},
        {"-", 0},
        {"", 0},
        {"   ", 0},
        {"+-5", 0},
        {"5 5", 0},
        {"\xef\xbc\x95", 0},  // a full-width digit is no digit
        {"5\xff", 0},         // not UTF-8
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(keyloft::parse_signed_out_at(text), value) << text;
}

TEST(SignedOutMarker, WriteRule) {
    EXPECT_EQ(keyloft::next_signed_out_at(1000, 500), 1001);
    EXPECT_EQ(keyloft::next_signed_out_at(1000, 2000), 2000);
    EXPECT_EQ(keyloft::next_signed_out_at(1000, 1001), 1001);
    EXPECT_EQ(keyloft::next_signed_out_at(INT64_MAX, 3), 3);  // wraps to INT64_MIN
    EXPECT_EQ(keyloft::next_signed_out_at(-7, 0), 0);

    TempDir tmp;
    fs::path dir = tmp.path() / "new" / "signin";
    EXPECT_EQ(keyloft::read_signed_out_at(dir), 0);
    EXPECT_FALSE(fs::exists(dir));  // reading creates nothing
    int64_t clock = 500;
    auto fake = [&] { return clock; };
    EXPECT_EQ(keyloft::write_signed_out_at(dir, fake), 500);
    EXPECT_EQ(read_file(dir / "signed-out-at"), "500\n");
    EXPECT_EQ(keyloft::write_signed_out_at(dir, fake), 501);  // same millisecond
    write_file(dir / "signed-out-at", "1000\n");
    EXPECT_EQ(keyloft::write_signed_out_at(dir, fake), 1001);
    clock = 2000;
    EXPECT_EQ(keyloft::write_signed_out_at(dir, fake), 2000);
    EXPECT_EQ(keyloft::read_signed_out_at(dir), 2000);
    write_file(dir / "signed-out-at", "junk");
    EXPECT_EQ(keyloft::write_signed_out_at(dir, fake), 2000);
    EXPECT_EQ(read_file(dir / "signed-out-at"), "2000\n");
    write_file(dir / "signed-out-at", "-42\n");
    EXPECT_EQ(keyloft::read_signed_out_at(dir), -42);

    auto real = keyloft::write_signed_out_at(dir);
    ASSERT_TRUE(real);
    EXPECT_GT(*real, int64_t{1'600'000'000'000});
}

TEST(SignedOutMarker, ReadsNoFifo) {
    TempDir tmp;
    ASSERT_EQ(mkfifo((tmp.path() / "signed-out-at").c_str(), 0600), 0);
    EXPECT_EQ(keyloft::read_signed_out_at(tmp.path()), 0);
}

// A FIFO in place of the marker, with a reader or without one, is not written: the
// sign-out that writes it holds the device lock and must neither hang nor feed a pipe.
TEST(SignedOutMarker, WritesNoFifo) {
    TempDir tmp;
    fs::path marker = tmp.path() / "signed-out-at";
    ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(5);  // a blocked open ends the child by SIGALRM
        _exit(keyloft::write_signed_out_at(tmp.path(), [] { return int64_t{7}; }) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    int reader = open(marker.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(keyloft::write_signed_out_at(tmp.path(), [] { return int64_t{7}; }));
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0);  // nothing went into the pipe
    close(reader);
}

}  // namespace
