// The program starts: one maximized main window titled by the locale, on the
// start address, with the page globals in place before the page's scripts.
#include "program_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace corvane::e2e {
namespace {

constexpr std::string_view kPanelPath = "/app/analytics";

// What the page and the window manager saw of one program run.
struct Sighting {
    // Kept as JSON so that null, which the page reports for an unset value, stays distinct from an
    // empty text; the boot language check depends on that difference.
    nlohmann::json href, panel_url, boot_lang, shell_api, window_labels;
    X11Window window;
};

class ProgramStart : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own server, so a report or request left by an earlier run cannot
        // satisfy a later wait.
        auto stub = PlatformStub::start();
        ASSERT_FALSE(stub.is_error()) << stub.error().text();
        platform_ = stub.release_value();
        // The server picks pages by path alone, so this one entry answers the start address with
        // whatever query a test gives it.
        platform_->serve(std::string(kPanelPath), PlatformStub::page(PlatformStub::standard_report_script()));
    }

    // Only LANG picks the interface language unless a test says otherwise.
    static ProgramOptions options_with_locale(std::string lang) {
        ProgramOptions options;
        // The three other variables take precedence over LANG when set, so a value inherited from
        // the test's surroundings would hide the locale under test.
        options.environment = {{"LANG", std::move(lang)},
                               {"LC_ALL", std::nullopt},
                               {"LC_MESSAGES", std::nullopt},
                               {"LANGUAGE", std::nullopt}};
        return options;
    }

    std::unique_ptr<Program> launch(ProgramOptions options) {
        auto program = Program::start(std::move(options));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A failed start is recorded here and gives nullptr, which callers must
        // check before using the program.
        EXPECT_FALSE(program.is_error()) << program.error().text();
        return program.is_error() ? nullptr : program.release_value();
    }

    // Waits for the page's reports and the program's one mapped window.
    std::optional<Sighting> sight(Program& program) {
        Sighting seen;
        // Reports stay in the server until cleared, so the order of these waits does not matter.
        // The first key that does not arrive in time ends the whole attempt, and its error text
        // includes the program's standard error.
        for (auto [key, slot] : {std::pair{"href", &seen.href},
                                 {"panel_url", &seen.panel_url},
                                 {"boot_lang", &seen.boot_lang},
                                 {"shell_api", &seen.shell_api},
                                 {"window_labels", &seen.window_labels}}) {
            auto value = wait_for_report(*platform_, program, key);
            if (value.is_error()) {
                ADD_FAILURE() << value.error().text();
                return std::nullopt;
            }
            *slot = value.release_value();
        }
        // openbox sets the maximized state a moment after mapping.
        std::vector<X11Window> windows;
        // The list is read afresh on each poll and kept outside the lambda, so the last one seen
        // is there for the failure message. A second window keeps the condition false until the
        // limit passes, as does a window maximized in one direction only.
        bool settled = poll_until([&] {
            windows = windows_of(program.pid());
            return windows.size() == 1 && windows[0].mapped && windows[0].maximized();
        });
        if (!settled) {
            ADD_FAILURE() << "expected one mapped, maximized window of the program; it has " << windows.size()
                          << (windows.empty() ? "" : ", the first titled \"" + windows[0].title + "\"");
            return std::nullopt;
        }
        seen.window = windows[0];
        return seen;
    }

    // As a fixture member it outlives the programs held by the test bodies, so the server is still
    // there while a program shuts down.
    std::unique_ptr<PlatformStub> platform_;
};

struct LocaleCase {
    const char* lang;
    const char* title;
    // WEBKIT_DISABLE_COMPOSITING_MODE before start (nullptr: unset), and after.
    const char* compositing_before;
    const char* compositing_after;
};

// GoogleTest finds this by argument lookup and uses it to name the parameter, so a failure shows
// for example fa_IR.UTF-8 instead of raw bytes.
void PrintTo(const LocaleCase& c, std::ostream* out) {
    *out << c.lang;
}

class ProgramStartLocale : public ProgramStart, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(ProgramStartLocale, OpensOneMaximizedMainWindowOnTheBuiltInStartAddress) {
    const LocaleCase& c = GetParam();
    ProgramOptions options = options_with_locale(c.lang);
    // Removed so that the "1" expected further down can only have been set by the program itself.
    options.environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
    // A null pointer removes the variable while "" sets it to an empty value. The two must stay
    // apart, since the first case expects the default and the last expects the empty value back.
    options.environment["WEBKIT_DISABLE_COMPOSITING_MODE"] =
        c.compositing_before ? std::optional<std::string>(c.compositing_before) : std::nullopt;
    auto program = launch(std::move(options));
    ASSERT_TRUE(program);
    auto seen = sight(*program);
    ASSERT_TRUE(seen);

    EXPECT_EQ(seen->window.title, c.title);
    // The window manager has already shown one window; this checks the framework's own list as
    // well.
    EXPECT_EQ(seen->window_labels, nlohmann::json::array({"main"}));
    EXPECT_EQ(seen->href, builtin_start_address());
    EXPECT_EQ(seen->panel_url, builtin_start_address());
    // No "reg" tool here: no boot language, and still a text, never unset.
    EXPECT_EQ(seen->boot_lang, "");
    EXPECT_EQ(seen->shell_api, "object");
    auto targets = platform_->page_targets();
    // The recorded target still has its query, which the page lookup ignores, so this shows the
    // exact address that was requested.
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/app/analytics?standalone=1&sv=1.0.2.15"),
              targets.end());

    // The defaults are set before WebKit starts, so its web process has them.
    auto web_processes = program->processes_named("WebKitWebProces");
    // The kernel cuts a command name to 15 characters, which is why the searched name lacks its
    // last letter.
    ASSERT_FALSE(web_processes.empty());
    auto environment = environment_of(web_processes[0]);
    ASSERT_FALSE(environment.is_error()) << environment.error().text();
    EXPECT_EQ(environment.value()["WEBKIT_DISABLE_DMABUF_RENDERER"], "1");
    EXPECT_EQ(environment.value()["WEBKIT_DISABLE_COMPOSITING_MODE"], c.compositing_after);
    EXPECT_TRUE(program->running());
}

// The Arabic locale expects the English title, so the Persian title has to depend on the language
// and not on the writing direction.
INSTANTIATE_TEST_SUITE_P(Titles, ProgramStartLocale,
                         ::testing::Values(LocaleCase{"fa_IR.UTF-8", "سنجش", nullptr, "1"},
                                           // A preset value, even "0" or empty, is kept.
                                           LocaleCase{"en_US.UTF-8", "Web Analytics", "0", "0"},
                                           LocaleCase{"ar_EG.UTF-8", "Web Analytics", "", ""}));

TEST_F(ProgramStart, AnAcceptedFirstArgumentIsTheStartAddress) {
    // Differs from the built-in address in its query, so falling back to that address would fail
    // the comparisons below while still loading the reporting page.
    const std::string address = "https://app.corvane.test/app/analytics?x=1";
    ProgramOptions options = options_with_locale("en_US.UTF-8");
    options.arguments = {address};
    auto program = launch(std::move(options));
    ASSERT_TRUE(program);
    auto seen = sight(*program);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->href, address);
    EXPECT_EQ(seen->panel_url, address);
    auto targets = platform_->page_targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/app/analytics?x=1"), targets.end());
}

class ProgramStartIgnoredArguments : public ProgramStart,
                                     public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ProgramStartIgnoredArguments, FallBackToTheBuiltInStartAddress) {
    ProgramOptions options = options_with_locale("en_US.UTF-8");
    // The parameter is the whole argument list, so a case can put an acceptable address second and
    // show that it is not picked up.
    options.arguments = GetParam();
    auto program = launch(std::move(options));
    ASSERT_TRUE(program);
    auto seen = sight(*program);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->href, builtin_start_address());
    EXPECT_EQ(seen->panel_url, builtin_start_address());
    EXPECT_TRUE(program->running()) << program->standard_error();
}

// The cases cover an option-like text, a bare word, an address in second place, plain http and
// another host. Each address has its own x value, so a wrongly accepted one can be told from the
// reported href.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ProgramStartIgnoredArguments,
    ::testing::Values(std::vector<std::string>{"--nope"}, std::vector<std::string>{"x"},
                      // Only the first argument counts.
                      std::vector<std::string>{"x", "https://app.corvane.test/app/analytics?x=2"},
                      std::vector<std::string>{"http://app.corvane.test/app/analytics?x=3"},
                      std::vector<std::string>{"https://other.example.test/app/analytics?x=4"}));

TEST_F(ProgramStart, BootLanguageComesFromTheInstallerLanguageValue) {
    auto tools = FakeTools::create();
    ASSERT_FALSE(tools.is_error()) << tools.error().text();
    auto& fake = *tools.value();
    // The script writes each argument followed by a bar and then a line end, so one call becomes
    // one log line and a second call would show as a second line. It then prints a registry answer
    // with CRLF line ends, in which the value 1065 has to come out as "fa".
    ASSERT_FALSE(
        fake.add("reg",
                 "printf '%s|' \"$@\" >>'" + fake.log_path("reg").string() + "'\n" + "echo >>'" +
                     fake.log_path("reg").string() + "'\n" +
                     "printf '\\r\\nHKEY_CURRENT_USER\\\\Software\\\\corvane\\\\Corvane-analytics\\r\\n"
                     "    Installer Language    REG_SZ    1065\\r\\n\\r\\n'")
            .is_error());
    // The locale is English, so "fa" cannot have come from LANG.
    ProgramOptions options = options_with_locale("en_US.UTF-8");
    options.path_prepend = {fake.folder()};
    auto program = launch(std::move(options));
    ASSERT_TRUE(program);
    auto seen = sight(*program);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->boot_lang, "fa");
    // One candidate, from the identifier; the product name ends the key.
    EXPECT_EQ(
        fake.log_lines("reg"),
        std::vector<std::string>{"query|HKCU\\Software\\corvane\\Corvane-analytics|/v|Installer Language|"});
}

TEST_F(ProgramStart, ClosingTheMainWindowEndsTheProcessWithStatusZero) {
    auto program = launch(options_with_locale("en_US.UTF-8"));
    ASSERT_TRUE(program);
    auto seen = sight(*program);
    ASSERT_TRUE(seen);
    // The window id comes from sight, so the close request is sent once the window is mapped and
    // settled.
    ASSERT_FALSE(request_close(seen->window.id).is_error());
    auto status = program->wait_for_exit();
    ASSERT_FALSE(status.is_error()) << status.error().text();
    // A program killed by a signal would give 128 or more here, so zero also rules out a crash
    // during shutdown.
    EXPECT_EQ(status.value(), 0) << program->standard_error();
}

TEST_F(ProgramStart, ABuildFailureIsFatalAndShowsNoWindow) {
    // Without a display the application cannot be built.
    ProgramOptions options = options_with_locale("en_US.UTF-8");
    // Either variable could lead the program to a display, so both have to go.
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    auto program = launch(std::move(options));
    ASSERT_TRUE(program);
    auto status = program->wait_for_exit();
    ASSERT_FALSE(status.is_error()) << status.error().text();
    // SIGABRT is 6 on Linux, so the expected status is 134.
    EXPECT_EQ(status.value(), 128 + SIGABRT);
    EXPECT_NE(program->standard_error().find("thread 'main' panicked at "), std::string::npos)
        << program->standard_error();
    EXPECT_NE(program->standard_error().find("error while running corvane desktop shell: "),
              std::string::npos)
        << program->standard_error();
    // The failure has to come before any page is requested.
    EXPECT_TRUE(platform_->page_targets().empty());
}

}  // namespace
}  // namespace corvane::e2e
