// The held device lock and its renewal thread, the same on every platform; the
// files themselves are each platform's keeper's.
#include <utility>

#include <base/thread_name.h>

#include "library_thread.h"
#include "lock_keeper.h"

namespace keyloft {
namespace fs = std::filesystem;

bool DeviceLock::Keeper::start() {
    return start_library_thread(thread_, [this] { run(); });
}

void DeviceLock::Keeper::stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void DeviceLock::Keeper::run() {
    base::set_current_thread_name("device-lock");
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kLockRefreshEvery, [this] { return stopping_; })) {
        // Unlocked, so that a renewal that waits (for a take-over guard) never holds
        // up stop().
        lock.unlock();
        renew();
        lock.lock();
    }
}

DeviceLock::DeviceLock(fs::path path, std::unique_ptr<Keeper> keeper)
    : path_(std::move(path)), keeper_(std::move(keeper)), held_(true) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), keeper_(std::move(other.keeper_)),
      held_(std::exchange(other.held_, false)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        keeper_ = std::move(other.keeper_);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

DeviceLock::~DeviceLock() {
    release();
}

void DeviceLock::release() {
    if (!held_)
        return;
    held_ = false;
    keeper_->stop();
    keeper_->remove_own_file();
    keeper_.reset();
}

}  // namespace keyloft
