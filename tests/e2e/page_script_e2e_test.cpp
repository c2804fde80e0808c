// The injected page script in the real window: the speech message protocol
// between a child frame and its parent's bridge, down to the arguments the
// speech tool gets, and the scope guard across real navigations.
#include "program_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::e2e {
namespace {

using nlohmann::json;

constexpr std::string_view kSpokenText = "سلام دنیا";

// A child frame of the panel: pings its parent until a pong comes (at most
// five times), then asks it to speak and, a moment later, to stop. Reports
// the origins of the pongs it got under "tts:" + its host, then tells the
// parent it is done.
constexpr std::string_view kSpeechChildScript = R"js(
const pongs = [];
window.addEventListener('message', (event) => {
  if (event.data && event.data.type === 'corvane.tts.pong') pongs.push(event.origin);
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
(async () => {
  for (let i = 0; i < 5 && pongs.length === 0; i++) {
    parent.postMessage({type: 'corvane.tts.ping'}, '*');
    await sleep(400);
  }
  parent.postMessage({type: 'corvane.tts.speak', text: '  ' + SPOKEN + ' from ' + location.host + '  ', lang: 'fa-IR'}, '*');
  await sleep(700);
  parent.postMessage({type: 'corvane.tts.stop'}, '*');
  await sleep(300);
  await __cvReport({['tts:' + location.host]: pongs});
  parent.postMessage({type: 'child-done', who: location.host}, '*');
})();
)js";

std::string speech_child_page() {
    return PlatformStub::page("const SPOKEN = " + json(std::string(kSpokenText)).dump() + ";\n" +
                              std::string(kSpeechChildScript));
}

// A fake "spd-say" that logs each run as one line: "run", then its
// arguments, tab-separated.
base::ErrorOr<void> add_logging_tool(FakeTools& tools, const std::string& name) {
    const std::string log = tools.log_path(name).string();
    return tools.add(name,
                     "{ printf run; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; } >>'" +
                         log + "'");
}

std::string run_line(std::initializer_list<std::string> arguments) {
    std::string line = "run";
    for (const auto& argument : arguments)
        line += "\t" + argument;
    return line;
}

class PageScriptEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        auto stub = PlatformStub::start();
        ASSERT_FALSE(stub.is_error()) << stub.error().text();
        platform_ = stub.release_value();
        auto tools = FakeTools::create();
        ASSERT_FALSE(tools.is_error()) << tools.error().text();
        tools_ = tools.release_value();
        ASSERT_FALSE(add_logging_tool(*tools_, "spd-say").is_error());
    }

    void launch(std::vector<std::string> arguments = {}) {
        ProgramOptions options;
        options.arguments = std::move(arguments);
        options.environment = {
            {"CORVANE_SHARED_SIGNIN", "0"}, {"LANG", "en_US.UTF-8"}, {"LC_ALL", std::nullopt}};
        options.path_prepend = {tools_->folder()};
        auto program = Program::start(std::move(options));
        ASSERT_FALSE(program.is_error()) << program.error().text();
        program_ = program.release_value();
    }

    json wait_for(const std::string& key) {
        auto value = wait_for_report(*platform_, *program_, key);
        if (value.is_error()) {
            ADD_FAILURE() << value.error().text();
            return json();
        }
        return value.release_value();
    }

    std::size_t gets_of(const std::string& target) const {
        auto targets = platform_->page_targets();
        return static_cast<std::size_t>(std::count(targets.begin(), targets.end(), target));
    }

    std::unique_ptr<PlatformStub> platform_;
    std::unique_ptr<FakeTools> tools_;
    std::unique_ptr<Program> program_;
};

// The panel's first visit holds three child frames: a speech child on a
// sub-domain of the maker's domain, one on a foreign host, and the
// platform's launcher page "/". Once all three are done, the panel sends its
// top frame to "/", and the guard brings it back.
constexpr std::string_view kPanelScript = R"js(
if (!sessionStorage.getItem('visited')) {
  sessionStorage.setItem('visited', '1');
  const done = new Set();
  window.addEventListener('message', (event) => {
    if (!event.data || event.data.type !== 'child-done') return;
    done.add(event.data.who);
    if (done.size === 3) location.href = '/';
  });
  document.addEventListener('DOMContentLoaded', () => {
    for (const src of ['https://x.corvane.test/speech-child', 'https://other.example.test/speech-child',
                       'https://app.corvane.test/']) {
      const frame = document.createElement('iframe');
      frame.src = src;
      document.body.appendChild(frame);
    }
  });
} else {
  __cvReport({panel_again: location.href});
}
)js";

// The launcher page: in a child frame it stays and says so a second later;
// in the top frame the guard has sent it away before that.
constexpr std::string_view kLauncherScript = R"js(
if (window.top !== window) {
  setTimeout(async () => {
    await __cvReport({launcher_in_frame: location.href});
    parent.postMessage({type: 'child-done', who: 'launcher'}, '*');
  }, 1000);
}
)js";

TEST_F(PageScriptEndToEnd, SpeechReachesTheToolFromMakerFramesAndTheGuardKeepsTheTopFrame) {
    platform_->serve("/app/analytics", PlatformStub::page(kPanelScript));
    platform_->serve("/speech-child", speech_child_page());
    platform_->serve("/", PlatformStub::page(kLauncherScript));
    launch();

    // The bridge answers at the child's own origin, once per ping.
    EXPECT_EQ(wait_for("tts:x.corvane.test"), json::array({"https://app.corvane.test"}));
    // A foreign host is ignored: no pong, and its speech never reaches the tool.
    EXPECT_EQ(wait_for("tts:other.example.test"), json::array());

    // The launcher in a child frame is left where it is ...
    EXPECT_EQ(wait_for("launcher_in_frame"), "https://app.corvane.test/");
    // ... and in the top frame it is sent back to the start address.
    EXPECT_EQ(wait_for("panel_again"), builtin_start_address());
    EXPECT_EQ(gets_of("/"), 2u);
    EXPECT_EQ(gets_of("/app/analytics?standalone=1&sv=1.0.2.15"), 2u);

    // Speech: cancel, then speak the trimmed text with the language's
    // primary subtag and the normal rate, the text after "--"; then the
    // stop's cancel. Nothing of the foreign frame.
    const std::vector<std::string> expected = {
        run_line({"-C"}),
        run_line({"-r", "0", "-l", "fa", "--", std::string(kSpokenText) + " from x.corvane.test"}),
        run_line({"-C"}),
    };
    std::vector<std::string> runs;
    poll_until([&] { return (runs = tools_->log_lines("spd-say")).size() >= expected.size(); }, 10s);
    EXPECT_EQ(runs, expected);
}

// Without the lookup tool finding the speech tool, the bridge never pongs and
// forwards nothing; the commands themselves say so to the page.
TEST_F(PageScriptEndToEnd, WithoutTheSpeechToolNothingIsAnsweredOrSpoken) {
    ASSERT_FALSE(
        tools_->add("which", "echo which \"$@\" >>'" + tools_->log_path("which").string() + "'\nexit 1")
            .is_error());
    platform_->serve("/app/analytics", PlatformStub::page(R"js(
document.addEventListener('DOMContentLoaded', () => {
  const frame = document.createElement('iframe');
  frame.src = 'https://x.corvane.test/speech-child';
  document.body.appendChild(frame);
});
window.addEventListener('message', async (event) => {
  if (!event.data || event.data.type !== 'child-done') return;
  const answers = {};
  for (const [cmd, args] of [['tts_available', {}], ['tts_speak', {text: 'x'}], ['tts_stop', {}]]) {
    try {
      answers[cmd] = {ok: true, value: await __SHELL_API__.core.invoke(cmd, args)};
    } catch (error) {
      answers[cmd] = {ok: false, error: error};
    }
  }
  __cvReport({commands: answers});
});
)js"));
    platform_->serve("/speech-child", speech_child_page());
    launch();

    EXPECT_EQ(wait_for("tts:x.corvane.test"), json::array());
    EXPECT_EQ(wait_for("commands"), (json{{"tts_available", {{"ok", true}, {"value", false}}},
                                          {"tts_speak", {{"ok", false}, {"error", "no tts backend"}}},
                                          {"tts_stop", {{"ok", true}, {"value", nullptr}}}}));
    EXPECT_TRUE(tools_->log_lines("spd-say").empty());
    // The fake lookup is what was asked: the probe, then the two commands.
    EXPECT_EQ(tools_->log_lines("which"), std::vector<std::string>(3, "which spd-say"));
}

// A start address that redirects to the launcher: the guard sends the window
// back three times, and the fourth arrival on "/" stays.
TEST_F(PageScriptEndToEnd, TheBounceLimitEndsARedirectLoop) {
    // The stand-in serves pages only, so this test answers for itself.
    platform_.reset();
    auto server = test::HttpsServer::start();
    ASSERT_FALSE(server.is_error()) << server.error().text();
    auto& https = *server.value();
    std::mutex mutex;
    std::optional<json> settled;
    const std::string launcher = PlatformStub::page(R"js(
setTimeout(() => fetch('/__report', {method: 'POST', body: JSON.stringify({
  href: location.href, counter: sessionStorage.getItem('corvane.scope.bounce')})}), 1500);
)js");
    https.set_handler([&](const test::HttpRequest& request) {
        if (request.method == "POST" && request.path() == "/__report") {
            std::lock_guard lock(mutex);
            settled = json::parse(request.body, nullptr, false);
            return test::HttpResponse{204, {}, ""};
        }
        if (request.path() == "/app/loop")
            return test::HttpResponse{302, {{"Location", "/"}, {"Cache-Control", "no-store"}}, ""};
        if (request.path() == "/") {
            auto response = test::HttpResponse::html(launcher);
            response.headers.emplace_back("Cache-Control", "no-store");
            return response;
        }
        return test::HttpResponse{404, {}, ""};
    });
    launch({"https://app.corvane.test/app/loop?x=1"});

    std::optional<json> report;
    ASSERT_TRUE(poll_until([&] {
        std::lock_guard lock(mutex);
        return (report = settled).has_value();
    })) << program_->standard_error();
    EXPECT_EQ((*report)["href"], "https://app.corvane.test/");
    json counter = json::parse((*report)["counter"].get<std::string>(), nullptr, false);
    EXPECT_EQ(counter["n"], 3) << (*report)["counter"];

    // Nothing more happens after the fourth arrival.
    std::this_thread::sleep_for(1s);
    std::size_t loops = 0, launchers = 0;
    for (const auto& request : https.requests()) {
        loops += request.method == "GET" && request.target == "/app/loop?x=1";
        launchers += request.method == "GET" && request.target == "/";
    }
    EXPECT_EQ(loops, 4u);
    EXPECT_EQ(launchers, 4u);
}

}  // namespace
}  // namespace corvane::e2e
