/*
 * Runs closures and coroutines on two sets of detached threads: a fixed group of workers sharing
 * one queue, and a group started on demand for jobs that may block. A post pushes under the pool's
 * mutex and wakes one thread, which pops in FIFO order and runs the job with the mutex released. A
 * coroutine enters as a closure that resumes its handle on a worker. The shared runtime is built
 * on first use, and an exception that leaves a job ends in a fatal report.
 */
#include <framework/runtime.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

namespace framework::runtime {

namespace {

// Set at the start of each worker thread and nowhere else, so it stays null on blocking-pool
// threads and on threads the runtime did not start.
thread_local Runtime* current_runtime = nullptr;

void name_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);  // at most 15 characters
}

// A job is the runtime's own glue or a caller's closure; neither may throw.
void run_guarded(std::function<void()>& job) {
    try {
        job();
    } catch (...) {
        base::fatal("an exception escaped a runtime job: " +
                    detail::describe_exception(std::current_exception()));
    }
}

// Returns false when the system refuses a new thread, leaving the caller to decide whether that is
// fatal.
bool start_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// A fixed set of threads sharing one queue.
class WorkerPool {
public:
    void start(Runtime* owner, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            if (!start_detached([this, owner] { run(owner); }))
                base::fatal("failed to spawn runtime worker thread");
        }
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    [[noreturn]] void run(Runtime* owner) {
        name_thread("rt-worker");
        current_runtime = owner;
        for (;;) {
            // Declared inside the loop so that the job and its captures are destroyed before the
            // next wait, with the mutex free.
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            run_guarded(job);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

// Threads started on demand up to a cap; a thread idle for the timeout ends.
class BlockingPool {
public:
    BlockingPool(unsigned max_threads, std::chrono::milliseconds idle_timeout)
        : max_threads_(std::max(1u, max_threads)), idle_timeout_(idle_timeout) {}

    void post(std::function<void()> job) {
        bool start_thread = false;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
            // idle_ includes threads already notified but not yet running, so it is weighed
            // against the whole queue: with one idle thread, a first queued job starts nothing,
            // while a second one queued before the first is taken starts another thread.
            if (idle_ < queue_.size() && threads_ < max_threads_) {
                ++threads_;
                ++idle_;  // counted idle until it takes its first job
                start_thread = true;
            }
        }
        if (start_thread && !start_detached([this] { run(); })) {
            std::lock_guard lock(mutex_);
            --threads_;
            --idle_;
            // The queued job still runs once a running thread is free; with no
            // thread at all it could never run, which is not recoverable.
            if (threads_ == 0)
                base::fatal("failed to spawn blocking pool thread");
        }
        wake_.notify_one();
    }

    unsigned thread_count() {
        std::lock_guard lock(mutex_);
        return static_cast<unsigned>(threads_);
    }

private:
    void run() {
        name_thread("rt-blocking");
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate is checked once more at the timeout, so a thread leaves only when the
            // queue is empty. Both counters drop under the same lock, so a later post sees that
            // this thread is gone and can start a new one.
            if (!wake_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty(); })) {
                --idle_;
                --threads_;
                return;
            }
            auto job = std::move(queue_.front());
            queue_.pop_front();
            --idle_;
            lock.unlock();
            run_guarded(job);
            job = nullptr;  // release captures outside the lock
            lock.lock();
            ++idle_;
        }
    }

    const unsigned max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

unsigned resolve_worker_count(unsigned requested) {
    if (requested != 0)
        return requested;
    // hardware_concurrency() may return 0 when the count is unknown; the lower bound of two covers
    // that too.
    return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

struct Runtime::Pools {
    Pools(const Options& options)
        : worker_count(resolve_worker_count(options.workers)),
          blocking(options.blocking_threads_max, options.blocking_idle_timeout) {}
    unsigned worker_count;
    WorkerPool workers;
    BlockingPool blocking;
};

Runtime& Runtime::create(const Options& options) {
    // Deliberately never freed: detached threads use it until the process ends.
    auto* pools = new Pools(options);
    auto* runtime = new Runtime(pools);
    pools->workers.start(runtime, pools->worker_count);
    return *runtime;
}

Runtime& Runtime::shared() {
    // A reference, so no destructor runs at exit. Initialisation of a function-local static is
    // thread-safe, so concurrent first callers get the same runtime.
    static Runtime& instance = create(Options{});
    return instance;
}

Runtime* Runtime::current() {
    return current_runtime;
}

void Runtime::post(std::function<void()> job) {
    pools_->workers.post(std::move(job));
}

void Runtime::post_blocking(std::function<void()> job) {
    pools_->blocking.post(std::move(job));
}

void Runtime::resume_on_worker(std::coroutine_handle<> handle) {
    // The closure holds just the handle: the coroutine frame has to stay alive until a worker
    // resumes it.
    pools_->workers.post([handle] { handle.resume(); });
}

unsigned Runtime::worker_count() const {
    return pools_->worker_count;
}

unsigned Runtime::blocking_thread_count() const {
    return pools_->blocking.thread_count();
}

void spawn(Runtime& runtime, Task<void> task) {
    runtime.resume_on_worker(task.release_detached());
}

void spawn(Task<void> task) {
    spawn(Runtime::shared(), std::move(task));
}

void spawn_blocking(std::function<void()> job) {
    Runtime::shared().post_blocking(std::move(job));
}

namespace detail {

// Has to be called while an exception is being handled: elsewhere current_exception() is null, and
// rethrowing a null pointer is undefined.
void task_threw() {
    base::fatal("an exception escaped an asynchronous task: " + describe_exception(std::current_exception()));
}

std::string describe_exception(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace detail

}  // namespace framework::runtime
