// The setup step's own decisions, without a display: the update download
// state's lock, the window address of a page address, and the main window's
// settings.
#include "shell/setup.h"

#include <corvane/page_script.h>
#include <framework/app.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::shell {
namespace {

// Calls three parts of the shell's setup directly, with no window and no server: the lock around
// the update download state, the choice of window address and the settings of the main window. The
// tests share no state; each builds its own slot or passes its own addresses.
TEST(UpdateSlot, StartsEmptyAndKeepsWhatAHolderWrote) {
    UpdateSlot slot;
    {
        auto guard = slot.lock();
        ASSERT_FALSE(guard.is_error());
        EXPECT_FALSE(guard.value()->path.has_value());
        EXPECT_EQ(guard.value()->total, 0u);
        EXPECT_EQ(guard.value()->received, 0u);
        guard.value()->path = "/tmp/corvane-update/setup.deb";
        guard.value()->total = 2048;
        guard.value()->received = 512;
    }
    // The first guard ended with its block, so this lock is taken anew and the values it shows
    // must live in the slot, not in the guard.
    auto again = slot.lock();
    ASSERT_FALSE(again.is_error());
    EXPECT_EQ(again.value()->path, "/tmp/corvane-update/setup.deb");
    EXPECT_EQ(again.value()->received, 512u);
}

TEST(UpdateSlot, AHolderLeavingByAnExceptionPoisonsIt) {
    UpdateSlot slot;
    try {
        auto guard = slot.lock();
        ASSERT_FALSE(guard.is_error());
        guard.value()->received = 7;
        // Thrown while the guard is alive, so stack unwinding destroys the guard. That is what
        // marks the slot, and the value written just before stands for a half-finished update.
        throw std::runtime_error("disk full halfway through");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(slot.is_poisoned());
    // Later lockers get an error instead of the half-written state, and the mark stays: the
    // further attempt below is refused too.
    auto guard = slot.lock();
    ASSERT_TRUE(guard.is_error());
    EXPECT_EQ(guard.error().text(), "state poisoned");
    // The refused locker did not keep the lock.
    EXPECT_TRUE(slot.lock().is_error());
}

TEST(WindowAddress, OnlyFourLowerCaseLettersHttpMakeARemoteAddress) {
    const std::string local = framework::local_url("index.html");
    struct Case {
        const char* page_address;
        std::string window_address;
    } cases[] = {
        {"https://app.corvane.test/app/analytics?standalone=1&sv=1.0.2.15",
         "https://app.corvane.test/app/analytics?standalone=1&sv=1.0.2.15"},
        // Parsed: host lower-cased, default port dropped.
        {"https://APP.Corvane.test:443/app/analytics?x=1", "https://app.corvane.test/app/analytics?x=1"},
        // Accepted as a start address, yet not "http" as typed.
        {"HTTPS://app.corvane.test/app/analytics", local},
        {"Https://app.corvane.test/app/analytics", local},
        {"", local},
        {"httpx:opaque", "httpx:opaque"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_address_for(c.page_address), c.window_address) << c.page_address;
}

TEST(WindowAddressDeathTest, AnHttpAddressThatDoesNotParseIsFatal) {
    // This style runs the test binary again for the child instead of continuing from a bare fork,
    // which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(window_address_for("https://"), "panicked at .*: invalid start address: ");
}

TEST(MainWindowSettings, CarryTheTableAndOneScriptWithTheStartAddress) {
    // The page address and the start address differ on purpose, so a mix-up between the window's
    // address and the page global would show.
    auto settings = main_window_settings("https://app.corvane.test/api/sso/session?ticket=t&next=%2F",
                                         "Web Analytics", "https://app.corvane.test/app/analytics?x=1", "fa");
    EXPECT_EQ(settings.label, "main");
    EXPECT_EQ(settings.url, "https://app.corvane.test/api/sso/session?ticket=t&next=%2F");
    EXPECT_EQ(settings.title, "Web Analytics");
    // Both sizes are optional and are dereferenced below, so this check has to be fatal.
    ASSERT_TRUE(settings.inner_size && settings.min_inner_size);
    EXPECT_EQ(settings.inner_size->width, 1280);
    EXPECT_EQ(settings.inner_size->height, 800);
    EXPECT_EQ(settings.min_inner_size->width, 480);
    EXPECT_EQ(settings.min_inner_size->height, 360);
    EXPECT_TRUE(settings.maximized);
    EXPECT_TRUE(settings.visible);
    EXPECT_TRUE(settings.focused);
    ASSERT_EQ(settings.initialization_scripts.size(), 1u);
    // The page globals hold the start address, not the page address.
    EXPECT_EQ(settings.initialization_scripts[0],
              "window.__CV_PANEL_URL=\"https://app.corvane.test/app/analytics?x=1\";\n"
              "window.__CV_BOOT_LANG=\"fa\";\n" +
                  std::string(kPageScript));
}

}  // namespace
}  // namespace corvane::shell
