/*
 * Hands closures from any thread to the default GLib main context. A posted job is held by a
 * shared queue and by its own idle source. Running the source or stopping the loop takes it out of
 * the queue, and an atomic flag lets just one of the two act on it. After a stop, posts are
 * refused until a new begin.
 */
#include "main_thread.h"

#include <glib.h>

#include <atomic>
#include <set>
#include <thread>

namespace framework::detail {

namespace {

struct Job {
    std::function<void()> work;
    std::function<void(const base::Error&)> on_fail;
    // Whoever turns this from false to true settles the job; the other side then does nothing.
    std::atomic<bool> claimed{false};
};

struct Queue {
    std::mutex mutex;
    std::set<std::shared_ptr<Job>> jobs;
    bool accepting = true;
    std::thread::id main_id;
    bool has_main = false;
};

Queue& queue() {
    static Queue* instance = new Queue;  // outlives every thread that may post
    return *instance;
}

gboolean run_job(gpointer data) {
    auto* handle = static_cast<std::shared_ptr<Job>*>(data);
    auto job = *handle;
    {
        std::lock_guard lock(queue().mutex);
        queue().jobs.erase(job);
    }
    if (!job->claimed.exchange(true))
        job->work();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) {
    delete static_cast<std::shared_ptr<Job>*>(data);
}

}  // namespace

void MainThread::begin() {
    std::lock_guard lock(queue().mutex);
    queue().main_id = std::this_thread::get_id();
    queue().has_main = true;
    queue().accepting = true;
}

void MainThread::end() {
    std::set<std::shared_ptr<Job>> left;
    {
        std::lock_guard lock(queue().mutex);
        queue().accepting = false;
        // Taking the jobs out lets `on_fail` run without the lock, so it may post again without
        // deadlock.
        left.swap(queue().jobs);
    }
    auto stopped = base::Error::from_string("the event loop has stopped");
    for (auto& job : left) {
        if (!job->claimed.exchange(true) && job->on_fail)
            job->on_fail(stopped);
    }
}

bool MainThread::is_main() {
    std::lock_guard lock(queue().mutex);
    return queue().has_main && queue().main_id == std::this_thread::get_id();
}

base::ErrorOr<void> MainThread::post(std::function<void()> work,
                                     std::function<void(const base::Error&)> on_fail) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->on_fail = std::move(on_fail);
    {
        std::lock_guard lock(queue().mutex);
        if (!queue().accepting)
            return base::Error::from_string("the event loop has stopped");
        queue().jobs.insert(job);
    }
    GSource* source = g_idle_source_new();
    // Idle sources default to a lower priority and would wait behind redraws.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_job, new std::shared_ptr<Job>(job), free_job);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return {};
}

}  // namespace framework::detail
