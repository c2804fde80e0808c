#include "signin/watch.h"

#include "signin/switch.h"

#include <base/thread_name.h>
#include <framework/url.h>
#include <keyloft/lock.h>
#include <keyloft/operations.h>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <thread>

namespace corvane::signin {
namespace {

std::atomic<std::int64_t> last_seen{0};

// What the runtime gives a thread by default.
constexpr std::size_t kWatcherStackSize = 2 * 1024 * 1024;

struct WatchTarget {
    framework::Window window;
    std::string start_address;
};

void* signin_watcher(void* argument) {
    std::unique_ptr<WatchTarget> target(static_cast<WatchTarget*>(argument));
    base::set_current_thread_name("signin-watcher");
    do {
        std::this_thread::sleep_for(kWatchPeriod);
    } while (check_signed_out_elsewhere(target->window, target->start_address));
    return nullptr;
}

}  // namespace

std::int64_t load_last_seen() {
    return last_seen.load();
}

void store_last_seen(std::int64_t marker) {
    last_seen.store(marker);
}

bool clear_and_load(const framework::Window& window, std::string address) {
    auto started = window.clear_all_browsing_data([window, address](base::ErrorOr<void>) {
        // A failed clear is ignored; the page is loaded all the same.
        (void)window.navigate(address);
    });
    if (started.is_error())
        return !window.navigate(std::move(address)).is_error();
    return true;
}

bool check_signed_out_elsewhere(const framework::Window& main_window, const std::string& start_address) {
    std::int64_t marker = keyloft::read_signed_out_at(keyloft::signin_dir());
    std::int64_t seen = load_last_seen();
    // The start address always parses; an address that did not would leave
    // the page as it is.
    if (marker > seen && !framework::parse_url(start_address).is_error()) {
        store_last_seen(marker);
        keyloft::signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        return clear_and_load(main_window, start_address);
    }
    return !main_window.url().is_error();
}

void start_signout_watches(const framework::Window& main_window, const std::string& start_address) {
    if (!shared_signin_enabled())
        return;

    // A failure to register leaves only the thread's checks.
    (void)main_window.on_window_event(
        [window = main_window, start_address](const framework::WindowEvent& event) {
            if (event.kind == framework::WindowEvent::Kind::Focused && event.focused)
                (void)check_signed_out_elsewhere(window, start_address);
        });

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWatcherStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* target = new WatchTarget{main_window, start_address};
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, signin_watcher, target);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        delete target;
        base::fatal("failed to spawn thread: " + base::Error::from_errno(rc).text());
    }
}

}  // namespace corvane::signin
