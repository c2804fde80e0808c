// The staleness and wait timings of the device lock, shared by the Linux and the
// Windows lock tests: each plants its lock files with its own file-time call.
#pragma once

#include <keyloft/lock.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include <gtest/gtest.h>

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

}  // namespace keyloft_test
