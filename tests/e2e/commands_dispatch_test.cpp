// The dispatcher through the real program: name matching, argument errors,
// and the commands of the application's own page, called by platform pages.
#include "commands_page_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace corvane::e2e {
namespace {

using nlohmann::json;

// One row of the table below: a script and the single outcome it may have.
struct Expected {
    std::string script;                // the body run in the main page
    std::optional<std::string> error;  // nullopt: resolves with null
};

// Both parts are dumped as JSON, which doubles as script literals, so quotes and spaces in a name
// survive. For example, the url 5 row becomes: return await invoke("corvane_open_app_window",
// {"url":5});
std::string call(std::string_view command, const json& args) {
    return "return await invoke(" + json(command).dump() + ", " + args.dump() + ");";
}

using CommandDispatch = CommandsTest;

TEST_F(CommandDispatch, MatchesNamesExactlyAndReportsArgumentErrors) {
    // Shared by two rows. The second also passes an unreadable rate, so getting this same message
    // there shows that text is read before rate.
    const std::string missing_text =
        "invalid args `text` for command `tts_speak`: command tts_speak missing required key text";
    const Expected cases[] = {
        // Near-miss names have no permission, so the access table refuses them
        // before any handler; a declared but unserved name reaches the
        // dispatcher and is not found.
        {call("TTS_STOP", {}), "Command TTS_STOP not allowed by ACL"},
        {call("tts_stop ", {}), "Command tts_stop  not allowed by ACL"},
        {call("corvane_gate", {}), "Command corvane_gate not allowed by ACL"},
        {call("kestrin_devtools", {}), "Command kestrin_devtools not found"},
        {call("kestrin_set_options", {}), "Command kestrin_set_options not found"},
        // The first argument that cannot be read ends the request.
        {call("tts_speak", {}), missing_text},
        {call("tts_speak", {{"rate", "fast"}}), missing_text},
        {call("tts_speak", {{"text", "hi"}, {"rate", "1"}}),
         "invalid args `rate` for command `tts_speak`: invalid type: string \"1\", expected a number"},
        {call("corvane_open_app_window", {{"url", 5}}),
         "invalid args `url` for command `corvane_open_app_window`: invalid type: integer `5`, expected a "
         "string"},
        // Task commands read their arguments in the task.
        {call("corvane_window_ctl", {}), "invalid args `op` for command `corvane_window_ctl`: command "
                                         "corvane_window_ctl missing required key op"},
        {call("corvane_window_ctl", {{"op", "close"}, {"width", "100"}}),
         "invalid args `width` for command `corvane_window_ctl`: invalid type: string \"100\", expected a "
         "number"},
        {call("corvane_open_window",
              {{"url", "https://app.corvane.test/app/analytics?drv=never"}, {"label", 5}}),
         "invalid args `label` for command `corvane_open_window`: invalid type: integer `5`, expected a "
         "string"},
        {"return await invoke('corvane_open_window', new Uint8Array([1, 2, 3]));",
         "invalid args `url` for command `corvane_open_window`: command corvane_open_window expected a value "
         "for "
         "key url but the IPC call used a bytes payload"},
        {"return await invoke('corvane_open_app_window', new Uint8Array([1]));",
         "invalid args `url` for command `corvane_open_app_window`: command corvane_open_app_window expected "
         "a "
         "value for key url but the IPC call used a bytes payload"},
        // The own page on its platform page.
        {call("corvane_app_ready", {}), std::nullopt},
        {call("corvane_gate_open", {}), std::nullopt},
        {call("corvane_gate_show", {}), std::nullopt},
        // Further processes only for https on the platform's host.
        {call("corvane_open_app_window", {{"url", "http://app.corvane.test/app/analytics"}}),
         "foreign host refused"},
        {call("corvane_open_app_window", {{"url", "https://other.example.test/app/analytics"}}),
         "foreign host refused"},
        {call("corvane_open_app_window", {{"url", "https://deep.sub.corvane.test/app/analytics"}}),
         "foreign host refused"},
        {call("corvane_open_app_window", {{"url", "not an address"}}), "bad address"},
        {call("corvane_open_app_window", {{"url", "/app/analytics"}}), "bad address"},
    };
    // The rows run one after another in the same main page, so a row that closed or navigated that
    // window would also break those after it.
    for (const auto& c : cases) {
        Outcome outcome = run("main", c.script);
        if (c.error) {
            EXPECT_FALSE(outcome.ok) << c.script << " -> " << outcome;
            // The whole message is compared, since its wording tells whether the access table, the
            // dispatcher or the command refused the call.
            EXPECT_EQ(outcome.error, *c.error) << c.script;
        } else {
            // Resolving is not enough: a command without a result must answer null.
            EXPECT_TRUE(outcome.ok && outcome.value.is_null()) << c.script << " -> " << outcome;
        }
    }
    // Nothing above opened a window or closed the main one.
    EXPECT_EQ(window_labels(), std::vector<std::string>{"main"});
    // The row with label 5 carries a valid address marked drv=never. A request for that address
    // would mean the window was opened before its label had been read.
    auto targets = platform_->page_targets();
    EXPECT_TRUE(std::none_of(targets.begin(), targets.end(),
                             [](const std::string& t) { return t.find("drv=never") != std::string::npos; }));
}

TEST_F(CommandDispatch, GateAndReadyServeOnlyTheOwnPage) {
    // Another admitted window on the platform page is not the own page.
    Outcome opened =
        invoke("main", "corvane_open_window",
               {{"url", "https://app.corvane.test/app/analytics?drv=battle"}, {"label", "corvane-battle-1"}});
    ASSERT_TRUE(opened.ok) << opened;
    // The drv value in the address is the name under which the new page is driven, so its first
    // report is awaited before any call is sent to it.
    ASSERT_FALSE(platform_->wait_for_report("battle:href").is_error());
    // The label matches an admitted pattern, so these calls pass the access table. The "gate:" and
    // "ready:" texts come from the commands' own check of the calling page.
    EXPECT_EQ(invoke("battle", "corvane_gate_show").error, "gate: not the application's own page");
    EXPECT_EQ(invoke("battle", "corvane_gate_open").error, "gate: not the application's own page");
    EXPECT_EQ(invoke("battle", "corvane_app_ready").error, "ready: not the application's own page");

    // The main window on another (admitted) host is no longer the own page.
    // Navigate once the job's outcome is reported.
    run("main",
        "setTimeout(() => { location.href = 'https://x.corvane.test/app/analytics?drv=elsewhere'; }, 300);");
    // The timer in the old page fires after 300 ms; this report shows that the new page has taken
    // over before it is called.
    ASSERT_FALSE(platform_->wait_for_report("elsewhere:href").is_error());
    // The window is still labelled main and the host is an admitted sub-domain, so only the page's
    // host has changed and the refusal again comes from the command itself.
    EXPECT_EQ(invoke("elsewhere", "corvane_gate_show").error, "gate: not the application's own page");
    EXPECT_EQ(invoke("elsewhere", "corvane_app_ready").error, "ready: not the application's own page");
}

TEST_F(CommandDispatch, WindowsOfTheDefaultLabelAreRefusedByTheAccessTable) {
    // No label is passed, so the window gets the default one, which the table does not admit. The
    // host is the same as in the test above, which leaves the label as the deciding difference.
    Outcome opened =
        invoke("main", "corvane_open_window", {{"url", "https://app.corvane.test/app/analytics?drv=game"}});
    ASSERT_TRUE(opened.ok) << opened;
    ASSERT_FALSE(platform_->wait_for_report("game:href").is_error());
    Outcome refused = invoke("game", "tts_stop");
    EXPECT_EQ(refused.error, "Command tts_stop not allowed by ACL");
    // Even a request to close the calling window itself is stopped at the table, before its
    // arguments matter.
    EXPECT_EQ(invoke("game", "corvane_window_ctl", {{"op", "close"}}).error,
              "Command corvane_window_ctl not allowed by ACL");
}

// The speech commands reach the speech tool with their arguments read as the
// table orders them.
class SpeechDispatch : public CommandsTest {
protected:
    ProgramOptions program_options() override {
        auto tools = FakeTools::create();
        // This function returns a value, so the fatal ASSERT forms, which return without one,
        // cannot be used.
        EXPECT_FALSE(tools.is_error());
        tools_ = tools.release_value();
        // The script appends its arguments to the log joined by spaces, giving one line per run
        // that the test can compare.
        EXPECT_FALSE(tools_->add("spd-say", "echo \"$*\" >> '" + tools_->log_path("spd-say").string() + "'")
                         .is_error());
        auto options = CommandsTest::program_options();
        // Placed at the front of the path so that this spd-say is found ahead of an installed one.
        options.path_prepend.push_back(tools_->folder());
        return options;
    }
    // Held by the fixture so that the tools and their logs stay available while the test runs.
    std::unique_ptr<FakeTools> tools_;
};

TEST_F(SpeechDispatch, SpeechCommandsPassTheirArguments) {
    EXPECT_EQ(invoke("main", "tts_available").value, true);
    Outcome spoken = invoke("main", "tts_speak", {{"text", "salam"}, {"lang", "fa-IR"}, {"rate", 1.5}});
    EXPECT_TRUE(spoken.ok && spoken.value.is_null()) << spoken;
    // Null counts as not given: the expected run has no -l option and a rate of 0.
    Outcome plain = invoke("main", "tts_speak", {{"text", "hello"}, {"lang", nullptr}, {"rate", nullptr}});
    EXPECT_TRUE(plain.ok && plain.value.is_null()) << plain;
    EXPECT_TRUE(invoke("main", "tts_stop").ok);
    // Each tts_speak makes two runs, a -C and then the speech, and tts_stop makes one more -C: 2 +
    // 2 + 1 = 5 lines. Rate 1.5 becomes -r 50, fa-IR is shortened to fa, and the -- keeps a text
    // that starts with a dash from being read as an option.
    const std::vector<std::string> expected{"-C", "-r 50 -l fa -- salam", "-C", "-r 0 -- hello", "-C"};
    // The speaking runs are not waited for.
    EXPECT_TRUE(poll_until([&] { return tools_->log_lines("spd-say").size() == expected.size(); }));
    // Runs that are not waited for may log in a different order, so both lists are sorted.
    // Comparing them whole still counts the three equal -C lines.
    auto lines = tools_->log_lines("spd-say");
    std::sort(lines.begin(), lines.end());
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(lines, sorted);
}

// The command line of each process in this pid namespace.
std::vector<std::vector<std::string>> command_lines() {
    std::vector<std::vector<std::string>> lines;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Process folders in /proc are named by number; other entries are skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        // A process may end between the listing and this read. The text is then empty, and the
        // process contributes an empty argument list instead of an error.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> argv;
        // Arguments are separated by NUL bytes. For "prog\0url\0" (9 bytes) the ends are found at
        // 4 and 8 and start moves 0, 5, 9, which stops the loop without adding an empty last
        // argument. Empty arguments in the middle are kept.
        for (std::size_t start = 0; start < text.size();) {
            auto end = text.find('\0', start);
            // A last argument without a closing NUL runs to the end of the text; start then passes
            // the size and the loop ends.
            if (end == std::string::npos)
                end = text.size();
            argv.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        lines.push_back(std::move(argv));
    }
    return lines;
}

TEST_F(CommandDispatch, OpenAppWindowStartsTheProgramOnTheReserialisedAddress) {
    // Scheme and host are in capitals on purpose: the new process must receive the lower-case
    // form, with path and query unchanged.
    Outcome started = invoke("main", "corvane_open_app_window",
                             {{"url", "HTTPS://APP.CORVANE.TEST/app/analytics?second=1"}});
    ASSERT_TRUE(started.ok && started.value.is_null()) << started;

    const std::string address = "https://app.corvane.test/app/analytics?second=1";
    // Resolved to the real path, because it is compared with the first argument of the new process
    // as plain text.
    const std::string executable = std::filesystem::canonical(Program::default_executable());
    EXPECT_TRUE(poll_until([&] {
        // Read afresh on each poll, since the command may answer before the new process shows its
        // final command line.
        auto lines = command_lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::vector<std::string>& argv) {
            // The whole list must match, so an extra argument or the address as originally typed
            // would not count.
            return argv == std::vector<std::string>{executable, address};
        });
    })) << "no second "
        << executable << " with the argument " << address;
    // The second process opens its page on that address.
    EXPECT_TRUE(poll_until([&] {
        // These targets hold path and query without the host; the host is covered by the command
        // line check above.
        auto targets = platform_->page_targets();
        return std::find(targets.begin(), targets.end(), "/app/analytics?second=1") != targets.end();
    }));
}

}  // namespace
}  // namespace corvane::e2e
