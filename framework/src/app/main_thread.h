// Running work on the GTK main thread from any thread.
//
// On the main thread work runs at once. From another thread it is queued as a
// source on the default main context (never with g_main_context_invoke, which
// runs the work on the calling thread when nobody owns the context) and, for
// calls with an answer, awaited with a bound. Work still queued when the loop
// stops is failed, so no caller waits for a loop that is gone.
#pragma once

#include <base/error_or.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace framework::detail {

class MainThread {
public:
    // Records the calling thread as the main thread and accepts work again.
    static void begin();
    // Fails everything still queued; later posts fail at once.
    static void end();
    static bool is_main();

    // Queues `work`; `on_fail` runs instead (on the calling or the stopping
    // thread) when the loop stops before the work ran.
    static base::ErrorOr<void> post(std::function<void()> work,
                                    std::function<void(const base::Error&)> on_fail = {});

    // Runs `work` on the main thread and returns its answer.
    template <typename T>
    static base::ErrorOr<T> call(std::function<base::ErrorOr<T>()> work) {
        if (is_main())
            return work();
        struct Slot {
            std::mutex mutex;
            std::condition_variable ready;
            std::optional<base::ErrorOr<T>> result;
            void set(base::ErrorOr<T> value) {
                std::lock_guard lock(mutex);
                if (!result)
                    result.emplace(std::move(value));
                ready.notify_all();
            }
        };
        auto slot = std::make_shared<Slot>();
        auto posted = post([slot, work = std::move(work)] { slot->set(work()); },
                           [slot](const base::Error& error) { slot->set(error); });
        if (posted.is_error())
            return posted.release_error();
        std::unique_lock lock(slot->mutex);
        if (!slot->ready.wait_for(lock, kCallBound, [&] { return slot->result.has_value(); }))
            return base::Error::from_string("timed out waiting for the event loop");
        return std::move(*slot->result);
    }

    static constexpr std::chrono::seconds kCallBound{20};
};

}  // namespace framework::detail
