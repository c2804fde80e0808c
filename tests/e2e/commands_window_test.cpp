// The window commands through the real program under Xvfb and openbox: the
// calling window's real state after each corvane_window_ctl op, and the
// windows that corvane_open_window opens or brings to the front.
#include "commands_page_driver.h"

#include <https_server.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::e2e {
namespace {

using nlohmann::json;

// Page helpers for the jobs below: the window's state through the framework's
// own queries, and a wait for a state.
constexpr std::string_view kStatePrelude = R"js(
const q = (name, args = {}) => invoke('plugin:window|' + name, args);
const state = async (args = {}) => ({
  maximized: await q('is_maximized', args), fullscreen: await q('is_fullscreen', args),
  decorated: await q('is_decorated', args), focused: await q('is_focused', args),
  size: await q('inner_size', args), scale: await q('scale_factor', args)});
let last;
const settle = (condition, args = {}) => until(async () => { last = await state(args); return condition(last) && last; })
  .catch((error) => { throw String(error) + '; last state ' + JSON.stringify(last); });
const logical = (s) => [Math.round(s.size.width / s.scale), Math.round(s.size.height / s.scale)];
)js";

// Asks the window manager to iconify the window, as its minimize button does.
bool request_iconify(unsigned long window_id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_id;
    event.xclient.message_type = XInternAtom(display, "WM_CHANGE_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = IconicState;
    bool sent = XSendEvent(display, DefaultRootWindow(display), False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

class WindowCommands : public CommandsTest {
protected:
    Outcome in_page(const std::string& page, std::string_view body) {
        return run(page, std::string(kStatePrelude) + std::string(body));
    }
    Outcome ctl(const std::string& page, const json& args) {
        return invoke(page, "corvane_window_ctl", args);
    }
    Outcome open(const json& args) { return invoke("main", "corvane_open_window", args); }

    std::optional<X11Window> x_window_titled(std::string_view title) {
        std::optional<X11Window> found;
        poll_until([&] {
            auto windows = client_windows();
            if (windows.is_error())
                return false;
            for (auto& window : windows.value())
                if (window.title == title && window.mapped)
                    found = window;
            return found.has_value();
        });
        return found;
    }
};

TEST_F(WindowCommands, WindowCtlActsOnTheCallingWindow) {
    // A further window: the main window's own minimum size would hide the
    // lower clamp.
    ASSERT_TRUE(
        open({{"url", "https://app.corvane.test/app/analytics?drv=ctl"}, {"label", "private-ctl"}}).ok);
    ASSERT_FALSE(platform_->wait_for_report("ctl:href").is_error());

    struct Step {
        json args;
        std::string settled;  // a condition on the state `s`, in page script
    };
    const Step steps[] = {
        // "size" leaves the maximized and full-screen states first.
        {{{"op", "maximize"}}, "s.maximized"},
        {{{"op", "size"}}, "!s.maximized && logical(s).join() === '1280,800'"},
        {{{"op", "fullscreen"}}, "s.fullscreen"},
        {{{"op", "size"}, {"width", 100}, {"height", 100}},
         "!s.fullscreen && logical(s).join() === '320,240'"},
        {{{"op", "maximize"}}, "s.maximized"},
        {{{"op", "size"}, {"width", 10000}, {"height", 10000}},
         "!s.maximized && logical(s).join() === '7680,4320'"},
        {{{"op", "size"}, {"width", 1000.4}, {"height", nullptr}}, "logical(s).join() === '1000,800'"},
        {{{"op", "frameless"}}, "!s.decorated"},
        {{{"op", "framed"}}, "s.decorated"},
        {{{"op", "front"}}, "s.focused"},
    };
    for (const auto& step : steps) {
        Outcome answered = ctl("ctl", step.args);
        EXPECT_TRUE(answered.ok && answered.value.is_null()) << step.args.dump() << " -> " << answered;
        Outcome settled = in_page("ctl", "return await settle((s) => " + step.settled + ");");
        EXPECT_TRUE(settled.ok) << step.args.dump() << ": " << settled;
    }

    // The window manager sees the same: not maximized, not full screen.
    auto window = x_window_titled("کوروان");
    ASSERT_TRUE(window.has_value());
    EXPECT_FALSE(window->maximized());
    EXPECT_FALSE(window->has_state("_NET_WM_STATE_FULLSCREEN"));

    // "front" brings a minimized window back and gives it the focus.
    ASSERT_TRUE(request_iconify(window->id));
    Outcome minimized = in_page("ctl", "return await until(() => q('is_minimized'));");
    ASSERT_TRUE(minimized.ok) << minimized;
    Outcome front = ctl("ctl", {{"op", "front"}});
    EXPECT_TRUE(front.ok && front.value.is_null()) << front;
    Outcome back = in_page(
        "ctl", "return await until(async () => !(await q('is_minimized')) && (await q('is_focused')));");
    EXPECT_TRUE(back.ok) << back;

    for (const char* op : {"SIZE", " size", "size ", "", "Close"})
        EXPECT_EQ(ctl("ctl", {{"op", op}}).error, "corvane_window_ctl: unknown op") << '"' << op << '"';
}

TEST_F(WindowCommands, WindowCtlCloseAnswersThenClosesOnlyTheCallingWindow) {
    ASSERT_TRUE(
        open({{"url", "https://app.corvane.test/app/analytics?drv=closing"}, {"label", "private-closing"}})
            .ok);
    ASSERT_FALSE(platform_->wait_for_report("closing:href").is_error());
    EXPECT_EQ(window_labels(), (std::vector<std::string>{"main", "private-closing"}));
    // The answer reaches the page before its window goes. The calls sent
    // behind it run their tasks on a window that is going or gone; the second
    // "close" among them may be the one that answers first and ends the page.
    driver_->start("closing", R"js(
const close = () => invoke('corvane_window_ctl', {op: 'close'})
  .then((value) => ({ok: true, value: value === undefined ? 'undefined' : value}),
        (error) => ({ok: false, error: String(error)}))
  .then((answer) => {
    // Synchronous, so that the report leaves before the page can be torn down.
    const report = new XMLHttpRequest();
    report.open('POST', '/__report', false);
    report.send(JSON.stringify({'closing:answer': answer}));
  });
close();
for (const op of ['size', 'front', 'maximize', 'fullscreen', 'framed'])
  invoke('corvane_window_ctl', {op}).catch(() => {});
close();
)js");
    auto answer = platform_->wait_for_report("closing:answer");
    ASSERT_FALSE(answer.is_error()) << answer.error().text();
    EXPECT_EQ(answer.value(), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(poll_until([&] { return window_labels() == std::vector<std::string>{"main"}; }));
    // The program lives on and still serves its main window.
    EXPECT_TRUE(program_->running());
    Outcome ready = invoke("main", "corvane_app_ready");
    EXPECT_TRUE(ready.ok && ready.value.is_null()) << ready;
}

TEST_F(WindowCommands, OpenWindowRefusesAddressesOffThePlatformHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://app.corvane.test/app/analytics?drv=never", "corvane_open_window: foreign host refused"},
        {"https://other.example.test/app/analytics?drv=never", "corvane_open_window: foreign host refused"},
        {"https://deep.sub.corvane.test/app/analytics?drv=never",
         "corvane_open_window: foreign host refused"},
        {"https://play.corvane.test/app/analytics?drv=never", "corvane_open_window: foreign host refused"},
        {"not an address", "corvane_open_window: bad address"},
        {"/app/analytics?drv=never", "corvane_open_window: bad address"},
    };
    for (auto [url, error] : cases)
        EXPECT_EQ(open({{"url", url}}).error, error) << url;
    EXPECT_EQ(window_labels(), std::vector<std::string>{"main"});
}

TEST_F(WindowCommands, OpenWindowWithDefaultsThenBringsTheLabelToTheFront) {
    Outcome opened =
        open({{"url", "https://APP.corvane.test/app/analytics?drv=game"}, {"width", 100}, {"height", 100}});
    ASSERT_TRUE(opened.ok && opened.value.is_null()) << opened;
    auto panel_url = platform_->wait_for_report("game:panel_url");
    ASSERT_FALSE(panel_url.is_error()) << panel_url.error().text();
    EXPECT_EQ(panel_url.value(), builtin_start_address());
    EXPECT_EQ(window_labels(), (std::vector<std::string>{"corvane-game", "main"}));
    EXPECT_TRUE(x_window_titled("کوروان").has_value());
    // The lower clamps (openbox fits a new window into the 1920 x 1080 screen,
    // so the upper ones show only on a mapped window, as in the test above).
    Outcome size = in_page(
        "main", "return await settle((s) => logical(s).join() === '480,360', {label: 'corvane-game'});");
    EXPECT_TRUE(size.ok) << size;

    // The label is taken: the window comes to the front, and the new address
    // is not visited.
    Outcome again =
        open({{"url", "https://app.corvane.test/app/analytics?drv=second"}, {"label", "...corvane-game"}});
    EXPECT_TRUE(again.ok && again.value.is_null()) << again;
    Outcome main_label =
        open({{"url", "https://app.corvane.test/app/analytics?drv=third"}, {"label", "main"}});
    EXPECT_TRUE(main_label.ok && main_label.value.is_null()) << main_label;
    Outcome focused = in_page("main", "return await settle((s) => s.focused);");
    EXPECT_TRUE(focused.ok) << focused;
    EXPECT_EQ(window_labels(), (std::vector<std::string>{"corvane-game", "main"}));
    auto targets = platform_->page_targets();
    EXPECT_TRUE(std::none_of(targets.begin(), targets.end(), [](const std::string& target) {
        return target.find("drv=second") != std::string::npos ||
               target.find("drv=third") != std::string::npos;
    }));
}

TEST_F(WindowCommands, OpenWindowCleansLabelsAndKeepsAGivenTitle) {
    Outcome cleaned = open({{"url", "https://app.corvane.test/app/analytics?drv=clean"},
                            {"label", "private-a.b c بازی_1"},
                            {"title", ""}});
    ASSERT_TRUE(cleaned.ok) << cleaned;
    const std::string long_label = "private-" + std::string(52, 'q');
    Outcome long_one = open({{"url", "https://app.corvane.test/app/analytics?drv=long"},
                             {"label", long_label},
                             {"title", "Long one"},
                             {"width", 900.5},
                             {"height", 700}});
    ASSERT_TRUE(long_one.ok) << long_one;
    const std::string kept = long_label.substr(0, 48);
    EXPECT_EQ(window_labels(), (std::vector<std::string>{"main", "private-abc_1", kept}));

    // The new windows' own pages see their titles and the built-in address.
    ASSERT_FALSE(platform_->wait_for_report("clean:href").is_error());
    EXPECT_EQ(invoke("clean", "plugin:window|title").value, "");
    EXPECT_EQ(platform_->report("clean:panel_url"), json(builtin_start_address()));
    ASSERT_FALSE(platform_->wait_for_report("long:href").is_error());
    EXPECT_EQ(invoke("long", "plugin:window|title").value, "Long one");
    EXPECT_TRUE(x_window_titled("Long one").has_value());
    Outcome size = in_page("long", "return await settle((s) => logical(s).join() === '901,700');");
    EXPECT_TRUE(size.ok) << size;
}

// A process started on another address of the platform host: its main
// window carries that address, the windows it opens the built-in one.
class WindowCommandsOnAnotherStartAddress : public WindowCommands {
protected:
    static constexpr std::string_view kStartAddress = "https://app.corvane.test/app/analytics?own=start";
    ProgramOptions program_options() override {
        auto options = WindowCommands::program_options();
        options.arguments.emplace_back(kStartAddress);
        return options;
    }
};

TEST_F(WindowCommandsOnAnotherStartAddress, OpenedWindowsGetTheBuiltInStartAddress) {
    EXPECT_EQ(platform_->report("main:panel_url"), json(kStartAddress));
    ASSERT_TRUE(open({{"url", "https://app.corvane.test/app/analytics?own=start&drv=other"},
                      {"label", "private-other"}})
                    .ok);
    auto panel_url = platform_->wait_for_report("other:panel_url");
    ASSERT_FALSE(panel_url.is_error()) << panel_url.error().text();
    EXPECT_EQ(panel_url.value(), builtin_start_address());
}

TEST_F(WindowCommands, OpenWindowAcceptsAnotherPortAndPath) {
    test::HttpsServer::Options options;
    options.port = 8443;
    auto other_port = test::HttpsServer::start(options);
    ASSERT_FALSE(other_port.is_error()) << other_port.error().text();
    other_port.value()->set_handler(
        [](const test::HttpRequest&) { return test::HttpResponse::html("<p>8443</p>"); });

    Outcome opened =
        open({{"url", "https://app.corvane.test:8443/elsewhere/page?x=1"}, {"label", "private-port"}});
    ASSERT_TRUE(opened.ok) << opened;
    EXPECT_TRUE(poll_until([&] {
        auto requests = other_port.value()->requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const test::HttpRequest& r) { return r.target == "/elsewhere/page?x=1"; });
    }));
    EXPECT_EQ(window_labels(), (std::vector<std::string>{"main", "private-port"}));
}

}  // namespace
}  // namespace corvane::e2e
