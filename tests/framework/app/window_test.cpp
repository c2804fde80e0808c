// Window operations from a worker thread, checked against the real window
// state that the window manager reports; labels, events, exit and shutdown.
#include "app_fixture.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

namespace framework::test {
namespace {

// The app is built and run inside the death statement, so it exists only in the child process and
// the parent never enters a loop.
TEST(WindowsDeathTest, ASetupFailureIsFatalWithItsText) {
    // This style runs the test binary again for the child instead of carrying on from a bare fork,
    // which would inherit locks from threads that do not exist in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is matched against what the child writes to stderr, and a child that returns from
    // the statement fails the test. A setup error therefore has to end the process inside run();
    // handing it back as the discarded result would not pass.
    EXPECT_DEATH(
        {
            Builder builder;
            builder.setup(
                [](App&) -> base::ErrorOr<void> { return base::Error::from_string("setup broke: 42"); });
            (void)builder.run(make_context());
        },
        "setup broke: 42");
}

// One window goes through all the steps, so each step starts from the state the previous one left,
// and the order matters. Requests to the window manager are checked with eventually() because they
// take effect after the call returns; state that is read without it has to be right at once.
TEST(Windows, OperationsFromAWorkerTakeEffect) {
    Site site;
    site.page("app.corvane.test/win", "<p>window</p>", "report('loaded', true);");
    AppRun run;
    auto settings = window_at("main", "https://app.corvane.test/win");
    // The floor that the 100x100 request further down is held to.
    settings.min_inner_size = LogicalSize{480, 360};
    run.windows = {settings};
    run.body = [&](App& app) {
        // An ASSERT that fails in here leaves only this lambda, not the test, so the
        // request_exit(3) at its end is then not reached.
        ASSERT_TRUE(site.wait("loaded"));
        auto window = app.get_window("main");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->label(), "main");
        EXPECT_EQ(window->title().value(), "test main");
        EXPECT_EQ(window->url().value(), "https://app.corvane.test/win");

        // Labels are unique.
        auto again = app.build_window(window_at("main", "https://app.corvane.test/win"));
        ASSERT_TRUE(again.is_error());
        EXPECT_EQ(again.error().text(), "a window with the label `main` already exists");

        // Atomic because the handler need not run on the thread that executes this body.
        std::atomic<int> focus_events{0};
        std::atomic<bool> destroyed{false};
        ASSERT_FALSE(window
                         ->on_window_event([&](const WindowEvent& event) {
                             // Any kind other than Focused counts as destruction. If a further
                             // kind is ever delivered here, it would set the flag early and the
                             // wait after close() would prove nothing.
                             if (event.kind == WindowEvent::Kind::Focused)
                                 ++focus_events;
                             else
                                 destroyed = true;
                         })
                         .is_error());

        // Each state is undone and the undoing awaited before the next step, since the exact sizes
        // requested below need a window that is neither maximized nor fullscreen.
        ASSERT_FALSE(window->maximize().is_error());
        EXPECT_TRUE(eventually([&] { return window->is_maximized().value(); }));
        ASSERT_FALSE(window->unmaximize().is_error());
        EXPECT_TRUE(eventually([&] { return !window->is_maximized().value(); }));

        ASSERT_FALSE(window->set_fullscreen(true).is_error());
        EXPECT_TRUE(eventually([&] { return window->is_fullscreen().value(); }));
        ASSERT_FALSE(window->set_fullscreen(false).is_error());
        EXPECT_TRUE(eventually([&] { return !window->is_fullscreen().value(); }));

        ASSERT_FALSE(window->set_inner_size({640, 480}).is_error());
        EXPECT_TRUE(eventually([&] {
            auto size = window->inner_size().value();
            return size.width == 640 && size.height == 480;
        })) << window->inner_size().value().width;
        // The minimum inner size holds.
        ASSERT_FALSE(window->set_inner_size({100, 100}).is_error());
        // A request below the minimum is not an error; each side is raised on its own: 100 becomes
        // 480 and 100 becomes 360.
        EXPECT_TRUE(eventually([&] {
            auto size = window->inner_size().value();
            return size.width == 480 && size.height == 360;
        }));
        // A negative side, unlike one that is merely too small, is refused by the call itself.
        EXPECT_TRUE(window->set_inner_size({-1, 10}).is_error());
        EXPECT_FALSE(window->center().is_error());
        // Centred at the size just asked for, not the size it had: the
        // window manager applies a resize after the call returns.
        GdkRectangle area{};
        // `area` is read right after this call, which relies on with_webview() returning only once
        // the callback has run. The work area leaves out panels and docks, so its centre can
        // differ from that of the monitor.
        ASSERT_FALSE(window
                         ->with_webview([&](WebKitWebView* webview) {
                             GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(webview));
                             gdk_monitor_get_workarea(gdk_display_get_monitor(display, 0), &area);
                         })
                         .is_error());
        // The new size is far from the current 480x360, so centring with stale numbers shows. In a
        // 1920-wide area at x 0, the right place for 1000 is x 460; using the old width gives 720,
        // whose middle is 260 off and well past the tolerance of 20.
        ASSERT_FALSE(window->set_inner_size({1000, 700}).is_error());
        ASSERT_FALSE(window->center().is_error());
        // Size and position come from separate calls and may change at different moments, so one
        // poll has to see both settled.
        EXPECT_TRUE(eventually([&] {
            auto size = window->inner_size().value();
            auto at = window->inner_position().value();
            return size.width == 1000 && size.height == 700 &&
                   std::abs(at.x + size.width / 2 - (area.x + area.width / 2)) <= 20 &&
                   std::abs(at.y + size.height / 2 - (area.y + area.height / 2)) <= 20;
        })) << window->inner_position().value().x
            << "," << window->inner_position().value().y;

        // With the frame off the window manager draws nothing around the page.
        ASSERT_FALSE(window->set_decorations(false).is_error());
        // The setting reads back at once, while the outer size follows only when the window
        // manager has removed the frame.
        EXPECT_FALSE(window->is_decorated().value());
        EXPECT_TRUE(eventually([&] {
            auto inner = window->inner_size().value();
            auto outer = window->outer_size().value();
            return outer.height == inner.height && outer.width == inner.width;
        }));
        ASSERT_FALSE(window->set_decorations(true).is_error());
        // Only the height is compared: a frame may add a title bar and no side borders.
        EXPECT_TRUE(eventually(
            [&] { return window->outer_size().value().height > window->inner_size().value().height; }));

        ASSERT_FALSE(window->hide().is_error());
        EXPECT_FALSE(window->is_visible().value());
        ASSERT_FALSE(window->show().is_error());
        ASSERT_FALSE(window->set_focus().is_error());
        EXPECT_TRUE(eventually([&] { return window->is_focused().value(); }));
        // Awaited apart from is_focused(), as the event may reach the handler later than the state
        // changes. The count runs from registration, so a Focused event from an earlier step
        // satisfies it too.
        EXPECT_TRUE(eventually([&] { return focus_events > 0; }));

        std::atomic<bool> on_main{false};
        // Ownership of the default main context identifies the main thread, because only the
        // thread iterating the context owns it. The flag is checked without waiting, so the
        // callback must be finished when the call returns.
        ASSERT_FALSE(window
                         ->with_webview([&](WebKitWebView* webview) {
                             on_main = WEBKIT_IS_WEB_VIEW(webview) &&
                                       g_main_context_is_owner(g_main_context_default());
                         })
                         .is_error());
        EXPECT_TRUE(on_main);

        // The clear answers later, on the main thread, through its continuation.
        std::atomic<int> cleared{0};
        // 0 means no answer yet, 1 success on the main thread, 2 an error or the wrong thread.
        // Giving failure its own value ends the wait at once instead of letting it time out.
        ASSERT_FALSE(window
                         ->clear_all_browsing_data([&](base::ErrorOr<void> outcome) {
                             cleared =
                                 !outcome.is_error() && g_main_context_is_owner(g_main_context_default()) ? 1
                                                                                                          : 2;
                         })
                         .is_error());
        EXPECT_TRUE(eventually([&] { return cleared != 0; }));
        EXPECT_EQ(cleared, 1);
        // Any address the URL parser accepts, an unpaired "%" included.
        ASSERT_FALSE(window->navigate("https://app.corvane.test/win?again=100%").is_error());
        // The address has to read back exactly as given, with the trailing "%" not rewritten to
        // "%25".
        EXPECT_TRUE(eventually([&] {
            return window->url().value() == "https://app.corvane.test/win?again=100%";
        })) << window->url().value();
        // Ports end at 65535, so 99999 cannot be parsed and the call fails before any navigation.
        // Only the prefix is fixed here; the rest of the text is left open and printed on a
        // mismatch.
        auto refused = window->navigate("https://app.corvane.test:99999/");
        ASSERT_TRUE(refused.is_error());
        EXPECT_TRUE(refused.error().text().starts_with("invalid address: ")) << refused.error().text();

        // A second window, then closing both: the first close leaves the loop running.
        // Built maximized; built hidden.
        auto percent = app.build_window(window_at("w-pct", "https://app.corvane.test/win?q=%zz"));
        ASSERT_FALSE(percent.is_error()) << percent.error().text();
        // This window has to be gone before windows() is counted below, where main, w-2 and w-3
        // make up the expected 3.
        ASSERT_FALSE(percent.value().close().is_error());
        EXPECT_TRUE(eventually([&] { return !app.get_window("w-pct"); }));
        auto maximized = window_at("w-2", local_url("index.html"));
        maximized.maximized = true;
        auto second = app.build_window(maximized);
        ASSERT_FALSE(second.is_error()) << second.error().text();
        EXPECT_TRUE(eventually([&] { return second.value().is_maximized().value(); }));
        auto hidden = window_at("w-3", local_url("index.html"));
        hidden.visible = false;
        auto third = app.build_window(hidden);
        ASSERT_FALSE(third.is_error()) << third.error().text();
        EXPECT_FALSE(third.value().is_visible().value());
        EXPECT_EQ(app.windows().size(), 3u);
        // close() may return before the window is gone, so the event is awaited first. From then
        // on the label lookup must fail without further waiting.
        ASSERT_FALSE(window->close().is_error());
        EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
        EXPECT_FALSE(app.get_window("main"));
        // The handle outlives its window: calls on it return an error instead of touching a
        // destroyed widget.
        auto gone = window->title();
        ASSERT_TRUE(gone.is_error());
        EXPECT_EQ(gone.error().text(), "window closed");
        // w-2 and w-3 are still open, so the loop ends through this request and its code 3, not
        // because the last window closed, which yields 0 in the next test.
        ASSERT_FALSE(app.request_exit(3).is_error());
    };
    auto code = run.run();
    ASSERT_FALSE(code.is_error()) << code.error().text();
    EXPECT_EQ(code.value(), 3);
}

// Handles are copied out of setup so that they can be used once the loop has ended, first from a
// worker and then from the test's own thread.
TEST(Windows, LastWindowClosedEndsTheLoopAndLaterCallsFail) {
    std::optional<Window> kept;
    std::optional<App> app_kept;
    Builder builder;
    builder.setup([&](App& app) -> base::ErrorOr<void> {
        app_kept = app;
        // TRY passes a build error out of setup, which makes it fatal as in the death test above.
        auto window = TRY(app.build_window(window_at("main", local_url("index.html"))));
        kept = window;
        // Managed state: the first registration stays.
        EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
        // State is keyed by type: a second int is refused and the 1 stays, while double, never
        // registered, reads as null.
        EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
        EXPECT_EQ(*app.state<int>(), 1);
        EXPECT_EQ(app.state<double>(), nullptr);
        // Detached and holding its own copy of the handle, since the thread may still be running
        // after setup has returned.
        std::thread([window] { (void)window.close(); }).detach();
        return {};
    });
    auto code = builder.run(make_context());
    ASSERT_FALSE(code.is_error()) << code.error().text();
    // No exit was requested, so 0 is the code for a loop that ended with its last window.
    EXPECT_EQ(code.value(), 0);
    ASSERT_TRUE(kept);

    // After the loop: a worker's posted call fails at once instead of hanging.
    base::ErrorOr<std::string> from_worker = base::Error::from_string("not run");
    // Starts as success, just as from_worker starts with a text of its own, so neither check below
    // can pass unless the worker has stored its result.
    base::ErrorOr<void> exit_from_worker;
    // join() orders the worker's writes before the reads below, so plain variables are enough.
    std::thread([&] {
        from_worker = kept->title();
        exit_from_worker = app_kept->request_exit(0);
    }).join();
    ASSERT_TRUE(from_worker.is_error());
    EXPECT_EQ(from_worker.error().text(), "the event loop has stopped");
    EXPECT_TRUE(exit_from_worker.is_error());
    // The thread that ran the loop gets an error as well; which text it carries is not pinned
    // down.
    EXPECT_TRUE(kept->title().is_error());
}

}  // namespace
}  // namespace framework::test
