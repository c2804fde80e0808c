/*
 * Runs coroutine tasks on worker threads and has them await blocking closures, which run on a
 * separate pool of threads before the task resumes on a worker. Test threads are not part of the
 * runtime: they get results through a promise that a wrapper task fulfils, or poll a latch and
 * read atomics afterwards. Several tests share one runtime with two workers, others spawn without
 * naming a runtime, and the pool test creates its own with a small cap. Tasks hold plain pointers
 * to locals of the tests, so those locals must stay alive until the tasks are done with them.
 */
#include <framework/runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <vector>

namespace rt = framework::runtime;
using namespace std::chrono_literals;

namespace {

// Generous: a fault shows as a failed wait, never as a hung test.
constexpr auto kPatience = 30s;

// Created on first use and then shared by the tests that call this, so they must not leave its
// workers occupied.
rt::Runtime& two_worker_runtime() {
    static rt::Runtime& runtime = rt::Runtime::create({.workers = 2});
    return runtime;
}

// Turns the end of a task into a future that a thread outside the runtime can wait on. The task is
// taken by value and so lives in this coroutine's frame for as long as it runs.
template <typename T>
rt::Task<void> deliver(rt::Task<T> task, std::shared_ptr<std::promise<T>> out) {
    // promise<void>::set_value() takes no argument, and a co_await of type void cannot be passed
    // on as one.
    if constexpr (std::is_void_v<T>) {
        co_await task;
        out->set_value();
    } else {
        out->set_value(co_await task);
    }
}

// Runs a task on the runtime and waits for its value on the test thread.
template <typename T>
T run(rt::Runtime& runtime, rt::Task<T> task) {
    // Shared, because set_value() may still be finishing on the worker when the waiting thread
    // wakes and leaves this function.
    auto out = std::make_shared<std::promise<T>>();
    auto result = out->get_future();
    rt::spawn(runtime, deliver(std::move(task), out));
    if (result.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "task did not finish";
        std::abort();  // the task still references this frame's state
    }
    return result.get();
}

// Counts down from inside the blocking closure, so `started` tells how many closures are running,
// not how many tasks were spawned.
rt::Task<int> await_gated_blocking(int id, std::latch* started, std::shared_future<void> gate) {
    auto job = rt::blocking([id, started, gate] {
        started->count_down();
        gate.wait();
        return id;
    });
    // The await yields an ErrorOr around the closure's result; value() is right here as the
    // closure does not throw.
    auto result = co_await job;
    co_return result.value();
}

// Opening the gate as a task, not directly from the test thread, is the point: it needs a free
// worker to run.
rt::Task<void> open_gate(std::promise<void>* gate) {
    gate->set_value();
    co_return;
}

}  // namespace

// Ten tasks wait on blocking work that is only released by a further task.
// With two workers that can only happen if waiting tasks hold no worker.
TEST(Runtime, TaskAwaitingBlockingWorkDoesNotHoldAWorker) {
    auto& runtime = two_worker_runtime();
    // The proof depends on having fewer workers than the ten tasks.
    ASSERT_EQ(runtime.worker_count(), 2u);
    constexpr int kTasks = 10;
    std::latch started(kTasks);
    std::promise<void> gate;
    // A plain future allows one waiter; each of the ten closures needs its own copy to wait on.
    std::shared_future<void> gate_opened = gate.get_future().share();

    std::vector<std::future<int>> results;
    std::vector<std::shared_ptr<std::promise<int>>> outs;
    for (int i = 0; i < kTasks; ++i) {
        outs.push_back(std::make_shared<std::promise<int>>());
        results.push_back(outs.back()->get_future());
        rt::spawn(runtime, deliver(await_gated_blocking(i, &started, gate_opened), outs.back()));
    }
    // Every blocking call started: no task sat on a worker waiting its turn.
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Polled because latch::wait() has no timeout. No closure can finish before the gate opens, so
    // zero means that all ten run at once. If an awaiting task kept its worker, two would start
    // and the latch would stay at 8.
    while (!started.try_wait()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "blocking calls did not all start";
        std::this_thread::sleep_for(1ms);
    }
    // All ten still wait; a fresh task must still get a worker.
    run(runtime, open_gate(&gate));
    // Results may arrive in any order; index i must still hold the id i given to that task.
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_EQ(results[i].wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(results[i].get(), i);
    }
}

TEST(Runtime, ExceptionEscapingBlockingWorkIsAnErrorValue) {
    auto task = []() -> rt::Task<std::string> {
        // An exception derived from std::exception contributes its what() text; the thrown int has
        // none and is reported as unknown.
        auto throws_error = rt::blocking([]() -> int { throw std::runtime_error("disk on fire"); });
        auto throws_other = rt::blocking([] { throw 42; });
        auto thrown = co_await throws_error;
        auto unknown = co_await throws_other;
        co_return thrown.error().text() + " / " + unknown.error().text();
    };
    EXPECT_EQ(
        run(two_worker_runtime(), task()),
        "blocking work ended abnormally: disk on fire / blocking work ended abnormally: unknown exception");
}

// The blocking function's own error stays distinct from an abnormal end.
TEST(Runtime, BlockingResultsKeepTheirTypeAndOwnErrors) {
    // Results come in two layers: the outer ErrorOr tells whether the closure ended normally, the
    // inner one is whatever the closure returned. An error it returns is thus a successful outer
    // value.
    auto task = []() -> rt::Task<std::string> {
        auto fails =
            rt::blocking([]() -> base::ErrorOr<int> { return base::Error::from_string("bad-reply"); });
        // unique_ptr cannot be copied, so the result has to be moved all the way from the pool
        // thread to the awaiting task.
        auto makes_pointer = rt::blocking([] { return std::make_unique<int>(7); });
        auto does_nothing = rt::blocking([] {});
        auto own_error = co_await fails;
        auto pointer = co_await makes_pointer;
        auto nothing = co_await does_nothing;
        // `own_error` must be good outside and bad inside; the other two have only the outer layer
        // to check.
        if (own_error.is_error() || !own_error.value().is_error() || pointer.is_error() || nothing.is_error())
            co_return "wrong shape";
        co_return own_error.value().error().text() + ":" + std::to_string(*pointer.value());
    };
    EXPECT_EQ(run(two_worker_runtime(), task()), "bad-reply:7");
}

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndResumesOnOne) {
    auto task = []() -> rt::Task<bool> {
        // Kept from before the await for comparison after it. The task may resume on the other
        // worker, so the runtime is compared and not the thread. Pool threads see no current
        // runtime.
        auto* runtime = rt::Runtime::current();
        auto where = rt::blocking([] { return rt::Runtime::current() == nullptr; });
        auto off_worker = co_await where;
        co_return runtime == &two_worker_runtime() && off_worker.value() && rt::Runtime::current() == runtime;
    };
    EXPECT_TRUE(run(two_worker_runtime(), task()));
}

namespace {

rt::Task<int> square_blocking(int n) {
    auto job = rt::blocking([n] { return n * n; });
    auto squared = co_await job;
    co_return squared.value();
}

// Covers `first` up to, but not including, `first + count`, one awaited closure at a time.
rt::Task<long> sum_of_squares(int first, int count, std::atomic<long>* total, std::latch* done) {
    long sum = 0;
    for (int n = first; n < first + count; ++n)
        sum += co_await square_blocking(n);
    // Added before the count-down, so whoever sees the latch at zero also sees every sum in the
    // total.
    total->fetch_add(sum);
    done->count_down();
    co_return sum;
}

}  // namespace

TEST(Runtime, ManyConcurrentTasksEachGetTheirOwnResults) {
    constexpr int kTasks = 200, kEach = 10;
    std::atomic<long> total{0};
    std::latch done(kTasks);
    // The lambda object dies at the end of this statement while its coroutine runs on. It
    // therefore captures nothing and takes parameters, which are copied into the coroutine frame;
    // captures would dangle. Task t covers ten numbers of its own, so t = 3 squares 30 to 39.
    for (int t = 0; t < kTasks; ++t)
        rt::spawn([](int first, std::atomic<long>* total, std::latch* done) -> rt::Task<void> {
            co_await sum_of_squares(first, kEach, total, done);
        }(t * kEach, &total, &done));
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done.try_wait()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    // The squares of 0 to 1999 add up to 2664667000, which is more than a signed 32-bit integer
    // holds. A lost or repeated range changes the total.
    long expected = 0;
    for (long n = 0; n < kTasks * kEach; ++n)
        expected += n * n;
    EXPECT_EQ(total.load(), expected);
}

namespace {

// Spawns its two children without awaiting them, so a parent may finish before they do and only
// the latch tells when the whole tree is done. Depth 0 spawns nothing; depth 2 makes 1 + 2 + 4 = 7
// tasks.
rt::Task<void> fan_out(int depth, std::atomic<int>* finished, std::latch* done) {
    if (depth > 0) {
        rt::spawn(fan_out(depth - 1, finished, done));
        rt::spawn(fan_out(depth - 1, finished, done));
    }
    auto job = rt::blocking([] {});
    (void)co_await job;
    finished->fetch_add(1);
    done->count_down();
}

// Finishes without ever waiting, so the awaiting task can go on immediately.
rt::Task<int> ready_value(int n) {
    co_return n;
}

}  // namespace

TEST(Runtime, TasksSpawnedFromTasksAllRun) {
    constexpr int kDepth = 7;  // 2^8 - 1 tasks
    std::atomic<int> finished{0};
    // For depth 7 this is 256 - 1 = 255, one count for each task in the tree.
    std::latch done((1 << (kDepth + 1)) - 1);
    rt::spawn(fan_out(kDepth, &finished, &done));
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done.try_wait()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(finished.load(), (1 << (kDepth + 1)) - 1);
}

// Awaiting tasks that finish at once must not grow the stack.
TEST(Runtime, LongChainsOfAwaitedTasksDoNotGrowTheStack) {
    // The awaits follow one another and are not nested. If each completion resumed its awaiter
    // through a nested call, a million rounds would exhaust the stack.
    auto task = []() -> rt::Task<long> {
        long sum = 0;
        for (int i = 0; i < 1'000'000; ++i)
            sum += co_await ready_value(1);
        co_return sum;
    };
    EXPECT_EQ(run(two_worker_runtime(), task()), 1'000'000);
}

TEST(Runtime, SharedRuntimeHasAtLeastTwoWorkers) {
    EXPECT_GE(rt::Runtime::shared().worker_count(), 2u);
    std::promise<void> ran;
    // Nothing is returned to await here, so the closure itself signals that it ran.
    rt::spawn_blocking([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(kPatience), std::future_status::ready);
}

// At the cap, further blocking work waits its turn instead of failing; idle
// threads end once the work is done.
TEST(Runtime, BlockingPoolGrowsToItsCapAndShrinksWhenIdle) {
    // A runtime of its own, so that work from other tests cannot disturb the thread counts.
    auto& runtime =
        rt::Runtime::create({.workers = 2, .blocking_threads_max = 3, .blocking_idle_timeout = 20ms});
    constexpr int kJobs = 8;
    std::promise<void> gate;
    std::shared_future<void> gate_opened = gate.get_future().share();
    std::latch finished(kJobs);
    std::atomic<int> running{0}, most_running{0};
    for (int i = 0; i < kJobs; ++i) {
        // The counters are taken by reference, so the test has to see every job finish before it
        // returns.
        runtime.post_blocking([&, gate_opened] {
            int now = running.fetch_add(1) + 1;
            int seen = most_running.load();
            // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 2
            // and seen = 1, another job storing 3 first makes seen 3 and the loop ends without
            // lowering it.
            while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
            }
            gate_opened.wait();
            running.fetch_sub(1);
            finished.count_down();
        });
    }
    // Exact and read without waiting: no job can finish while the gate is shut, so three threads
    // hold three jobs and five are queued. posting must therefore count a new thread before it
    // returns.
    EXPECT_EQ(runtime.blocking_thread_count(), 3u);
    gate.set_value();
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!finished.try_wait()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    // At most, not exactly: the gate may open before all three threads have picked up a job.
    EXPECT_LE(most_running.load(), 3);
    // The count reaches zero only after each thread has been idle for its 20ms; the deadline is
    // still the one set before the jobs finished.
    while (runtime.blocking_thread_count() != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "idle blocking threads did not end";
        std::this_thread::sleep_for(5ms);
    }
    // And it grows again for new work.
    std::promise<void> ran;
    // No thread is left at this point, so the pool has to start one instead of relying on an idle
    // one to take the job.
    runtime.post_blocking([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(kPatience), std::future_status::ready);
}
