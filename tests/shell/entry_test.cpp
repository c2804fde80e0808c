/*
 * Checks the steps a process takes as it starts: naming the main thread, filling in environment
 * defaults, running work on a joined thread with a chosen stack size, and reporting a stack
 * overflow. Steps that end the process run as death tests, in a child whose signal and standard
 * error are compared with what is expected. The overflow messages quote the thread's name, so
 * those tests name the thread before they overflow it.
 */
#include "shell/entry.h"

#include <base/thread_name.h>

#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace corvane::shell {
namespace {

using testing::ScopedEnv;

// Copies the value, since a later change to the environment may invalidate the pointer from
// getenv. Absent and empty stay distinct.
std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The main thread is "main" in reports, while the process keeps its own
// name for ps, pidof and killall.
TEST(Entry, NamesTheMainThreadForReportsOnly) {
    // Linux thread names take at most 16 bytes with the ending zero.
    char before[16] = {};
    pthread_getname_np(pthread_self(), before, sizeof before);
    name_main_thread();
    char name[16];
    base::current_thread_name(name);
    EXPECT_STREQ(name, "main");
    char system_name[16] = {};
    pthread_getname_np(pthread_self(), system_name, sizeof system_name);
    EXPECT_STREQ(system_name, before);
}

TEST(Entry, WebKitDefaultsSetOnlyWhenAbsent) {
    struct Case {
        std::optional<std::string> dmabuf, compositing;
        std::optional<std::string> dmabuf_after, compositing_after;
    };
    // An empty value counts as set and is left alone; "1" is filled in just where the variable is
    // absent.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "1", "1"},
        {std::nullopt, "0", "1", "0"},
        {"", std::nullopt, "", "1"},
        {"yes", "", "yes", ""},
    };
    for (const auto& c : cases) {
        ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf);
        ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing);
        apply_webkit_environment_defaults();
        EXPECT_EQ(environment_value("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf_after);
        EXPECT_EQ(environment_value("WEBKIT_DISABLE_COMPOSITING_MODE"), c.compositing_after);
    }
}

TEST(Entry, SetEnvOne) {
    // Starting from "0" shows that set_env_one overwrites, unlike the defaults above.
    ScopedEnv restore("CORVANE_TEST_VARIABLE", "0");
    set_env_one("CORVANE_TEST_VARIABLE");
    EXPECT_EQ(environment_value("CORVANE_TEST_VARIABLE"), "1");
}

TEST(EntryDeathTest, SetEnvOneFailureIsFatalAndNamesVariableAndValue) {
    // The threadsafe style starts the test program afresh for the child instead of going on from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(set_env_one("BAD=NAME"),
                 "panicked at .*: failed to set environment variable `BAD=NAME` to `1`: Invalid argument");
    // The length 7 keeps the zero byte inside the name. The pattern expects it printed as a
    // backslash and a 0.
    EXPECT_DEATH(set_env_one(std::string_view("CUT\0OFF", 7)),
                 "failed to set environment variable `CUT\\\\0OFF` to `1`: Invalid argument");
}

TEST(Entry, JoinedThreadHasTheRequestedStackAndItsOwnName) {
    const pid_t caller = gettid();
    // Names the caller first, so that a name inherited by the new thread would show up as "main".
    name_main_thread();
    auto result = run_on_joined_thread_for(kContextThreadStackSize, kContextThreadName, [&] {
        // Asks the running thread for its actual attributes, not those requested. They hold
        // resources and must be destroyed.
        pthread_attr_t attributes;
        EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        std::size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        EXPECT_NE(gettid(), caller);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        char report_name[16];
        base::current_thread_name(report_name);
        EXPECT_STREQ(report_name, name);
        return std::pair{size, std::string(name)};
    });
    // Stops the test here on an error, because value() below needs a successful result.
    ASSERT_FALSE(result.is_error()) << result.error().text();
    EXPECT_EQ(kContextThreadStackSize, 8388608u);
    EXPECT_EQ(result.value().first, 8388608u);
    // Not the creator's "main".
    EXPECT_EQ(result.value().second, "context");
}

TEST(Entry, JoinedThreadFailuresCarryTheSystemError) {
    bool ran = false;
    // 2^46 bytes is 64 TiB, more than can be mapped for a stack, while 16 bytes is below the
    // system's minimum. The two give different errors, and in neither case may the function run.
    auto too_big = run_on_joined_thread(std::size_t{1} << 46, "big", [&] { ran = true; });
    ASSERT_TRUE(too_big.is_error());
    EXPECT_EQ(too_big.error().text(), "Resource temporarily unavailable (os error 11)");
    auto too_small = run_on_joined_thread(16, "small", [&] { ran = true; });
    ASSERT_TRUE(too_small.is_error());
    EXPECT_EQ(too_small.error().text(), "Invalid argument (os error 22)");
    EXPECT_FALSE(ran);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro above, while Clang answers through __has_feature. That test sits in its
// own nested #if because a preprocessor without __has_feature could not parse it.
#define CORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_UNDER_ASAN 1
#endif
#endif

// Volatile, so the compiler cannot assume the value and treat the recursion as endless.
volatile bool keep_recursing = true;

// Uses up at least 512 bytes a call, so 8 MiB lasts for fewer than 16384 calls. Adding frame[0]
// after the inner call keeps the frame alive and stops the compiler from turning the recursion
// into a loop.
[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (!keep_recursing)
        return 0;
    return recurse(depth + 1) + frame[0];
}

class StackOverflowDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef CORVANE_UNDER_ASAN
        GTEST_SKIP() << "AddressSanitizer reports stack overflows itself";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(StackOverflowDeathTest, OnAJoinedThread) {
    // The reporter is installed on the main thread before the other thread exists, yet must cover
    // that one too. Ending by SIGABRT, not SIGSEGV, shows that the reporter handled the fault.
    EXPECT_EXIT(
        {
            name_main_thread();
            install_stack_overflow_reporter();
            (void)run_on_joined_thread(kContextThreadStackSize, kContextThreadName, [] { recurse(0); });
        },
        ::testing::KilledBySignal(SIGABRT), "thread 'context' has overflowed its stack");
}

TEST_F(StackOverflowDeathTest, OnTheMainThread) {
    EXPECT_EXIT(
        {
            name_main_thread();
            install_stack_overflow_reporter();
            recurse(0);
        },
        ::testing::KilledBySignal(SIGABRT), "thread 'main' has overflowed its stack");
}

// Any other fault stays the plain crash it was.
TEST_F(StackOverflowDeathTest, OtherFaultsAreNotReportedAsOverflow) {
    // A raised SIGSEGV comes without a real memory fault; should the process survive it, the write
    // through null causes one. The pattern "^$" demands that nothing was printed.
    EXPECT_EXIT(
        {
            install_stack_overflow_reporter();
            std::raise(SIGSEGV);
            *static_cast<volatile int*>(nullptr) = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "^$");
}

}  // namespace
}  // namespace corvane::shell
