// The device lock cases shared by the Linux and the Windows lock tests: each takes
// its own scratch folder and plants lock files with its own file-time call.
#pragma once

#include <keyloft/lock.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "../support/file_text.h"

namespace keyloft_test {

// Plants a lock file in the folder whose last write lies `age` back (negative:
// ahead), the folder made first.
using PlantLock = std::function<void(const std::filesystem::path& dir, std::chrono::milliseconds age)>;

// With a wait of 3 s: a lock written 10 s ago times out after a little over 3 s, one
// 18.5 s old goes stale during the wait and is taken after about 1.5 s, one 21 s old
// is taken at once, one from the future is never stale. The four run side by side,
// so this takes about 3 s, not 10.
inline void expect_staleness_and_wait_timings(const std::filesystem::path& base, const PlantLock& plant) {
    using namespace std::chrono_literals;
    struct Outcome {
        bool taken;
        std::chrono::duration<double> took;
    };
    auto attempt = [](std::filesystem::path dir) {
        auto start = std::chrono::steady_clock::now();
        auto lock = keyloft::acquire_lock(dir, 3s);
        Outcome outcome{!lock.is_error(), std::chrono::steady_clock::now() - start};
        if (lock.is_error()) {
            EXPECT_EQ(lock.error().kind, keyloft::LockError::Kind::TimedOut);
        }
        return outcome;
    };
    plant(base / "fresh", 10s);
    plant(base / "aging", 18500ms);
    plant(base / "stale", 21s);
    plant(base / "future", -60s);
    auto fresh = std::async(std::launch::async, attempt, base / "fresh");
    auto aging = std::async(std::launch::async, attempt, base / "aging");
    auto stale = std::async(std::launch::async, attempt, base / "stale");
    auto future = std::async(std::launch::async, attempt, base / "future");

    Outcome o = fresh.get();
    EXPECT_FALSE(o.taken);
    EXPECT_GE(o.took.count(), 3.0);
    EXPECT_LT(o.took.count(), 4.5);
    o = aging.get();
    EXPECT_TRUE(o.taken);
    EXPECT_GT(o.took.count(), 1.2);
    EXPECT_LT(o.took.count(), 2.5);
    o = stale.get();
    EXPECT_TRUE(o.taken);
    EXPECT_LT(o.took.count(), 0.5);
    o = future.get();
    EXPECT_FALSE(o.taken);
    EXPECT_GE(o.took.count(), 3.0);
}

// Taken in a folder below `base` whose parents are missing, the file holds this
// process's id; held, a second taker in this process times out like any other;
// released (again a no-op, and by scope) the file is gone.
inline void expect_take_and_release(const std::filesystem::path& base, const std::string& own_id) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using corvane::test::read_file;
    using corvane::test::write_file;
    fs::path dir = base / "a" / "b";
    auto lock = keyloft::acquire_lock(dir, 0ms);
    ASSERT_FALSE(lock.is_error()) << lock.error().message;
    EXPECT_TRUE(lock.value().held());
    EXPECT_EQ(lock.value().path(), dir / "device.lock");
    EXPECT_EQ(read_file(dir / "device.lock"), own_id + "\n");

    auto second = keyloft::acquire_lock(dir, 100ms);
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.error().kind, keyloft::LockError::Kind::TimedOut);

    keyloft::release_lock(lock.value());
    EXPECT_FALSE(lock.value().held());
    EXPECT_FALSE(fs::exists(dir / "device.lock"));
    write_file(dir / "device.lock", "other\n");
    keyloft::release_lock(lock.value());  // a second release does nothing
    EXPECT_TRUE(fs::exists(dir / "device.lock"));
    fs::remove(dir / "device.lock");

    {
        auto scoped = keyloft::acquire_lock(dir, 0ms);
        ASSERT_FALSE(scoped.is_error());
        keyloft::DeviceLock moved = scoped.release_value();
        EXPECT_TRUE(fs::exists(dir / "device.lock"));
    }
    EXPECT_FALSE(fs::exists(dir / "device.lock"));  // released by scope
}

}  // namespace keyloft_test
