// What a held device lock keeps on every platform: the thread that renews the lock
// file every kLockRefreshEvery until the lock is released. Each platform's keeper
// says how the file is renewed and how it is removed while it is still its own.
#pragma once

#include <keyloft/lock.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace keyloft {

struct DeviceLock::Keeper {
    Keeper() = default;
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;
    // A platform's keeper calls stop() in its own destructor, before it closes what
    // renew() uses.
    virtual ~Keeper() = default;

    // False when no thread can be made.
    bool start();
    // Returns when the thread has ended: no renewal comes after it.
    void stop();

    // Gives the file a last write of now; a failure only brings the next renewal.
    virtual void renew() = 0;
    // Removes the lock file when it is still the one this keeper holds open: a holder
    // that lost the lock must not remove the next holder's.
    virtual void remove_own_file() = 0;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace keyloft
