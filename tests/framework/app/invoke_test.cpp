// The invoke channel seen from real pages: answers, admission by the engine's
// origin in every frame kind, argument errors, and events into frames.
#include "app_fixture.h"

#include <atomic>

namespace framework::test {
namespace {

// A log of the requests that got as far as the handler. A command or origin that is absent was
// stopped earlier, which the answer seen by the page cannot prove alone. The mutex is needed
// because the body reads on its worker thread while requests are still being handled.
struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;  // command, origin
    void add(const InvokeRequest& request) {
        std::lock_guard lock(mutex);
        calls.emplace_back(request.command(), request.origin());
    }
    bool saw(const std::string& command) {
        std::lock_guard lock(mutex);
        for (auto& call : calls)
            if (call.first == command)
                return true;
        return false;
    }
    bool saw_origin(const std::string& origin) {
        std::lock_guard lock(mutex);
        for (auto& call : calls)
            if (call.second == origin)
                return true;
        return false;
    }
};

// The returned handler holds seen by reference, so the Seen object must outlive the run. Each
// branch provokes one kind of answer, and the returned bool says whether the command was taken.
Builder::InvokeHandler test_handler(Seen& seen) {
    return [&seen](InvokeRequest&& request) -> bool {
        // Recorded before the command is examined, so a command that ends as "not found" is logged
        // too.
        seen.add(request);
        const auto& command = request.command();
        auto& responder = request.responder();
        if (command == "echo") {
            // std::get throws if the payload holds bytes. The scripts here send echo with JSON
            // kind, even where the body is a Uint8Array passed through raw.
            responder.resolve(std::get<json>(request.payload()));
        } else if (command == "fail") {
            responder.reject("it failed");
        } else if (command == "whoami") {
            responder.resolve(json{{"origin", request.origin()},
                                   {"window", request.window().label()},
                                   {"webview", request.webview_label()}});
        } else if (command == "args") {
            // A lambda of its own, so that TRY leaves read with the error and not the handler. The
            // order of reading decides which argument is blamed: text comes first, so both {} and
            // [1, 2] are reported as a missing text.
            auto read = [&]() -> base::ErrorOr<json> {
                auto text = TRY(request.required_string("text"));
                auto lang = TRY(request.optional_string("lang"));
                auto rate = TRY(request.optional_number("rate"));
                auto total = TRY(request.optional_u64("total"));
                // An absent optional is written as an explicit null, so the answer has the same
                // four keys whichever arguments were given.
                return json{{"text", text},
                            {"lang", lang ? json(*lang) : json()},
                            {"rate", rate ? json(*rate) : json()},
                            {"total", total ? json(*total) : json()}};
            };
            responder.respond(read());
        } else if (command == "bytes") {
            // get_if yields null for a JSON payload, which becomes a rejection instead of an
            // exception.
            const auto* bytes = std::get_if<Bytes>(&request.payload());
            if (!bytes)
                responder.reject("not bytes");
            else
                responder.resolve(json(*bytes));
        } else if (command == "drop") {
            // Taken and never answered: the framework must still answer.
        } else if (command == "later") {
            // The request moves into the thread, so the answer is given after the handler has
            // returned. Nothing after this branch may use request, command or responder again.
            std::thread([request = std::move(request)]() mutable {
                std::this_thread::sleep_for(50ms);
                request.responder().resolve("late");
            }).detach();
        } else {
            // The request is left unanswered here, and the page receives "Command nope not found".
            return false;
        }
        // Also reached by "drop", which claims the command without answering. That is why the page
        // then sees "was not answered" and not "not found".
        return true;
    };
}

// The calls run one after another and their results are gathered into one object, so the test
// waits for a single report. The integer 9007199254740991 is 2^53 - 1, the largest that a
// JavaScript number holds along with all smaller ones. The larger totals are therefore written as
// JSON text and sent through raw. deep(100) stays under the limit of 128 levels and deep(100000)
// goes far past it.
constexpr const char* kBasicScript = R"js(
const r = {};
r.echo = await call('echo', {a: [1, 'x', null], b: {c: true}});
r.fail = await call('fail', {});
r.nope = await call('nope', {});
r.secret = await call('secret', {});
r.unlisted_core = await call('plugin:window|set_size', {});
r.args_missing = await call('args', {});
r.args_not_object = await call('args', [1, 2]);
r.args_type = await call('args', {text: 5});
r.args_lang = await call('args', {text: 'hi', lang: 3});
r.args_rate = await call('args', {text: 'hi', rate: 'fast'});
r.args_nulls = await call('args', {text: 'hi', lang: null, rate: null, total: null});
r.args_full = await call('args', {text: 'hi', lang: 'fa', rate: 1.5, total: 9007199254740991});
r.args_negative = await call('args', {text: 'hi', total: -1});
r.args_fraction = await call('args', {text: 'hi', total: 2.5});
r.args_huge = await call('args', {text: 'hi', total: 1e20});
r.args_bytes = await call('args', new Uint8Array([1, 2, 3]));
r.bytes = await call('bytes', new Uint8Array([0, 255, 10, 13, 128]));
r.drop = await call('drop', {});
r.later = await call('later', {});
r.whoami = await call('whoami', {});
r.title = await call('plugin:window|title', {});
r.closable = await call('plugin:window|is_closable', {});
r.monitor = await call('plugin:window|current_monitor', {});
r.name = await call('plugin:app|name', {});
r.version = await call('plugin:app|version', {});
r.identifier = await call('plugin:app|identifier', {});
r.toolkit = await call('plugin:app|toolkit_version', {});
r.bundle = await call('plugin:app|bundle_type', {});
r.tray = await call('plugin:tray|new', {});
r.path = await call('plugin:path|join', {});
r.webviews = await call('plugin:webview|get_all_webviews', {});
r.bad_event = await call('plugin:event|emit', {event: 'bad name!', payload: 1});
// Straight to the invoke scheme, without the bridge: the engine's Origin
// still decides, and the payload is page input however it is built.
const deep = (n) => '['.repeat(n) + ']'.repeat(n);
r.scheme_name = /^ipc-[0-9a-f]{32}$/.test(await window.__SHELL_API__.core.invoke('plugin:__bridge__|scheme'));
r.raw_whoami = await raw('whoami', '{}');
r.raw_deep = await raw('echo', deep(100000));
r.raw_deep_emit = await raw('plugin:event|emit', '{"event":"deep","payload":' + deep(100000) + '}');
r.raw_nested = await raw('echo', deep(100));
r.raw_brackets_in_string = await raw('echo', JSON.stringify({s: '[{'.repeat(500) + '\\"['}));
r.raw_bad_utf8 = await raw('echo', new Uint8Array([0x22, 0xff, 0x22]));
// Exact integers that a JavaScript number cannot carry.
r.raw_u64_max = await raw('args', '{"text":"hi","total":18446744073709551615,"rate":-3}');
r.raw_u64_over = await raw('args', '{"text":"hi","total":18446744073709551616}');
r.raw_zero = await raw('args', '{"text":"","total":0,"rate":0}');
report('basic', r);
)js";

// The 'main-listening' report follows the awaited listen, so the test knows when a tick can be
// received. The sandboxed frame lacks allow-same-origin and so has an opaque origin, and it must
// carry the source of report and settle in its own text. The blank frame takes the origin of its
// creator. The image and the no-cors fetch are GET requests without an Origin header. The scheme
// 'ipc' used here lacks the 32 hex digits that the real name ends with.
constexpr const char* kFramesScript = R"js(
report('main-init', window.__INIT_SEEN);
await window.__SHELL_API__.event.listen('tick', (e) => {
  report('tick-main', e.payload);
  window.__SHELL_API__.event.emit('from-page', {got: e.payload});
});
report('main-listening', true);

const sandboxed = document.createElement('iframe');
sandboxed.sandbox = 'allow-scripts';
sandboxed.srcdoc = '<script>' + report.toString() + settle.toString() +
  "settle(window.__SHELL_API__.core.invoke('whoami', {})).then(v => report('sandboxed', v));<\/script>";
document.body.append(sandboxed);

const blank = document.createElement('iframe');
document.body.append(blank);
report('blank', await settle(blank.contentWindow.__SHELL_API__.core.invoke('whoami', {})));

const img = new Image();
img.src = 'ipc://localhost/report?frame=x&kind=json';
document.body.append(img);
report('nocors', await settle(fetch('ipc://localhost/report?frame=y&kind=json', {mode: 'no-cors'}).then(() => 'fetched')));
// A scheme name a page could guess goes nowhere.
report('post', await settle(fetch('ipc://localhost/report?frame=z&kind=json', {method: 'POST', body: '{}'}).then(() => 'fetched')));
)js";

// The page API exists in this frame too, as 'foreign-init' shows, so the refusals come from
// admission and not from an absent API. The 100000 character pad and the 100000 byte array make
// the calls large.
constexpr const char* kForeignChildScript = R"js(
report('foreign-init', window.__INIT_SEEN);
report('foreign-child', await call('whoami', {}));
// A document that may call nothing never learns the scheme: its large call
// goes without its body and is refused like a small one.
report('foreign-grant', await call('plugin:__bridge__|scheme', {}));
report('foreign-large', await call('whoami', {pad: 'x'.repeat(100000)}));
report('foreign-large-bytes', await call('whoami', new Uint8Array(100000)));
)js";

// Shares origin and window with the frame around it but registers a listener of its own, so a tick
// has to be delivered to two documents of one webview.
constexpr const char* kSameChildScript = R"js(
await window.__SHELL_API__.event.listen('tick', (e) => report('tick-child', e.payload));
report('child-listening', true);
)js";

// The same shape that settle builds in the page, so a reported result can be compared whole.
json ok(json value) {
    return json{{"ok", true}, {"value", std::move(value)}};
}
json err(std::string text) {
    return json{{"ok", false}, {"value", std::move(text)}};
}

// The main window goes through the single calls while w-frames covers frame origins, events,
// navigation and closing. Pages are registered before the run because the windows start loading
// during setup.
TEST(InvokeChannel, AnswersAdmissionArgumentsAndEventsFromRealPages) {
    Site site;
    site.page("app.corvane.test/basic", "", kBasicScript);
    site.page(
        "app.corvane.test/frames",
        "<iframe src='https://other.example.test/child-foreign'></iframe><iframe src='/child-same'></iframe>",
        kFramesScript);
    site.page("other.example.test/child-foreign", "", kForeignChildScript);
    site.page("app.corvane.test/child-same", "", kSameChildScript);
    site.page("app.corvane.test/again", "",
              "await window.__SHELL_API__.event.listen('tock', (e) => report('tock', e.payload));"
              "report('again-listening', true);");
    Seen seen;
    // Polled without the mutex, hence atomic. The payload beside it is a json value and needs the
    // mutex.
    std::atomic<int> native_from_page{0};
    json native_payload;
    std::mutex native_mutex;

    AppRun run;
    run.handler = test_handler(seen);
    auto frames = window_at("w-frames", "https://app.corvane.test/frames");
    // Initialization scripts run in every frame, after the page API script.
    frames.initialization_scripts = {
        "window.__INIT_SEEN = typeof window.__SHELL_API__ + ':' + (window === window.top ? 'top' : 'child');",
        "window.__INIT_SEEN += ':second';"};
    run.windows = {window_at("main", "https://app.corvane.test/basic"), frames};
    // Runs on the worker thread and may refer to the locals above, since run joins that thread
    // before it returns. A failed ASSERT ends this lambda, so it is used where the lines after it
    // need the value.
    run.body = [&](App& app) {
        // Registered before the tick is emitted, because the page answers that tick with
        // 'from-page'. The payload is stored before the counter goes up, so a counter above zero
        // means there is a payload to read.
        app.listen("from-page", [&](const json& payload) {
            std::lock_guard lock(native_mutex);
            native_payload = payload;
            ++native_from_page;
        });

        // The wait is longer than the default because many calls precede this one report. If the
        // script threw, the failure shows the page's own error.
        auto basic = site.wait("basic", 20s);
        ASSERT_TRUE(basic) << (site.has("page-error") ? site.wait("page-error")->dump() : "no report");
        const std::string reader = "invalid args `text` for command `args`: ";
        const std::string total = "invalid args `total` for command `args`: ";
        // "nope" and "secret" show the two refusals apart: admitted but unknown to the handler,
        // and not admitted at all. An array has no key text and fails like an empty object. A null
        // optional counts as absent. The total 1e20 is above 2^64 - 1, so it is parsed as floating
        // point and named so in the error. "scheme_name" is a bare true because the script stores
        // the result of its pattern test and not a settled call.
        const std::map<std::string, json> expected = {
            {"echo", ok(json{{"a", {1, "x", nullptr}}, {"b", {{"c", true}}}})},
            {"fail", err("it failed")},
            {"nope", err("Command nope not found")},
            {"secret", err("Command secret not allowed by ACL")},
            {"unlisted_core", err("Command plugin:window|set_size not allowed by ACL")},
            {"args_missing", err(reader + "command args missing required key text")},
            {"args_not_object", err(reader + "command args missing required key text")},
            {"args_type", err(reader + "invalid type: integer `5`, expected a string")},
            {"args_lang",
             err("invalid args `lang` for command `args`: invalid type: integer `3`, expected a string")},
            {"args_rate",
             err("invalid args `rate` for command `args`: invalid type: string \"fast\", expected a number")},
            {"args_nulls",
             ok(json{{"text", "hi"}, {"lang", nullptr}, {"rate", nullptr}, {"total", nullptr}})},
            {"args_full",
             ok(json{{"text", "hi"}, {"lang", "fa"}, {"rate", 1.5}, {"total", 9007199254740991ull}})},
            {"args_negative",
             err(total +
                 "invalid value: integer `-1`, expected a non-negative integer up to 18446744073709551615")},
            {"args_fraction", err(total + "invalid type: floating point `2.5`, expected a non-negative "
                                          "integer up to 18446744073709551615")},
            {"args_huge", err(total + "invalid value: floating point `1e+20`, expected a non-negative "
                                      "integer up to 18446744073709551615")},
            {"args_bytes",
             err(reader +
                 "command args expected a value for key text but the IPC call used a bytes payload")},
            {"bytes", ok(json{0, 255, 10, 13, 128})},
            {"drop", err("Command drop was not answered")},
            {"later", ok("late")},
            {"whoami",
             ok(json{{"origin", "https://app.corvane.test"}, {"window", "main"}, {"webview", "main"}})},
            {"title", ok("test main")},
            {"closable", ok(true)},
            {"name", ok("Framework Test")},
            {"version", ok("2.3.4")},
            {"identifier", ok("org.example.framework-test")},
            {"toolkit", ok(std::string(kToolkitVersion))},
            {"bundle", err("Command plugin:app|bundle_type not found")},
            {"tray", err("Command plugin:tray|new not found")},
            {"path", err("Command plugin:path|join not found")},
            {"scheme_name", json(true)},
            {"bad_event",
             err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")},
        };
        // Indexing a missing key gives null, so a result that the page did not store fails under
        // its own name.
        for (auto& [key, want] : expected)
            EXPECT_EQ((*basic)[key], want) << key;
        // Mirrors what the raw helper returns: an HTTP status and the body as text.
        auto raw = [](int status, std::string text) { return json{{"status", status}, {"text", text}}; };
        // An error body is itself a JSON string, so dump adds the quotes and escapes that the page
        // sees.
        const std::string deep_refused = json("invalid invoke payload: nested deeper than 128 levels").dump();
        // Compact JSON of empty nested arrays is just the brackets, so echo must give back the
        // text that was sent.
        std::string nested = std::string(100, '[') + std::string(100, ']');
        // The total 18446744073709551615 is 2^64 - 1 and must come through exactly. One more no
        // longer fits an unsigned 64-bit integer, is parsed as floating point and is refused as
        // 1.8446744073709552e+19. The rate is read as a floating point number, so -3 comes back as
        // -3.0 and 0 as 0.0.
        const std::map<std::string, json> raw_expected = {
            {"raw_whoami",
             raw(200, json{{"origin", "https://app.corvane.test"}, {"window", "main"}, {"webview", "main"}}
                          .dump())},
            {"raw_deep", raw(400, deep_refused)},
            {"raw_deep_emit", raw(400, deep_refused)},
            {"raw_nested", raw(200, nested)},
            {"raw_u64_max",
             raw(200,
                 json{{"text", "hi"}, {"lang", nullptr}, {"rate", -3.0}, {"total", 18446744073709551615ull}}
                     .dump())},
            {"raw_u64_over",
             raw(400, json(total + "invalid value: floating point `1.8446744073709552e+19`, expected a "
                                   "non-negative integer up to 18446744073709551615")
                          .dump())},
            {"raw_zero", raw(200, json{{"text", ""}, {"lang", nullptr}, {"rate", 0.0}, {"total", 0}}.dump())},
        };
        for (auto& [key, want] : raw_expected) {
            // A copy, so that rewriting the text below leaves the report as it came.
            auto got = (*basic)[key];
            // Object answers are parsed and written again, so key order and spacing do not decide
            // the result. Errors start with a quote and the nested array with a bracket, so those
            // are compared byte for byte.
            if (got["text"].is_string() && got["text"].get<std::string>().starts_with("{"))
                got["text"] = json::parse(got["text"].get<std::string>()).dump();
            EXPECT_EQ(got, want) << key;
        }
        // Rebuilds in C++ the string that the script sent: 500 times "[{", then a backslash, a
        // quote and a bracket, 1003 characters in all.
        std::string brackets;
        for (int i = 0; i < 500; ++i)
            brackets += "[{";
        brackets += "\\\"[";
        // The string holds 1001 opening brackets and braces at a real depth of one, so characters
        // inside strings must not count towards the limit of 128. The escaped quote near the end
        // checks that the string is not taken to end there.
        EXPECT_EQ((*basic)["raw_brackets_in_string"]["status"], 200);
        EXPECT_EQ(json::parse((*basic)["raw_brackets_in_string"]["text"].get<std::string>())["s"], brackets);
        // The body is a quoted 0xff byte, which is not valid UTF-8.
        EXPECT_EQ((*basic)["raw_bad_utf8"]["status"], 400);
        // Only the start is compared, because what follows is the JSON library's own description
        // of the error.
        EXPECT_TRUE((*basic)["raw_bad_utf8"]["text"].get<std::string>().starts_with(
            "\"invalid invoke payload: [json.exception.parse_error.101]"))
            << (*basic)["raw_bad_utf8"].dump();
        // The test expects to run on a display of exactly this size.
        EXPECT_EQ((*basic)["monitor"]["value"]["size"], json({{"width", 1920}, {"height", 1080}}));
        auto webviews = (*basic)["webviews"]["value"];
        // One webview for main and one for w-frames. Both windows exist since setup, and w-frames
        // is closed only at the end of this body.
        EXPECT_EQ(webviews.size(), 2u) << webviews.dump();

        // "object" shows that the page API was there before the first initialization script, and
        // ":second" that the second script ran after the first. The middle part tells the top
        // frame from a child.
        EXPECT_EQ(site.wait("main-init"), json("object:top:second"));
        EXPECT_EQ(site.wait("foreign-init"), json("object:child:second"));

        // Frames: each is seen with its own origin as the engine computed it.
        EXPECT_EQ(site.wait("foreign-child"), err("Command whoami not allowed by ACL"));
        // An opaque origin is written as "null" and matches no admitted pattern.
        EXPECT_EQ(site.wait("sandboxed"), err("Command whoami not allowed by ACL"));
        // The blank frame counts as the page that created it, and is reported under the window
        // that contains it.
        EXPECT_EQ(site.wait("blank"), ok(json{{"origin", "https://app.corvane.test"},
                                              {"window", "w-frames"},
                                              {"webview", "w-frames"}}));
        auto nocors = site.wait("nocors");
        ASSERT_TRUE(nocors);
        // A false ok means that the fetch rejected, so the page did not even get an opaque
        // response.
        EXPECT_FALSE((*nocors)["ok"].get<bool>()) << nocors->dump();
        auto post = site.wait("post");
        ASSERT_TRUE(post);
        EXPECT_FALSE((*post)["ok"].get<bool>()) << post->dump();
        // Refused like any other call, so this document has no way to ask for the real scheme
        // name.
        EXPECT_EQ(site.wait("foreign-grant"), err("Command plugin:__bridge__|scheme not allowed by ACL"));
        // Must equal the answer to the small call, so size makes no difference to what a refused
        // page learns.
        EXPECT_EQ(site.wait("foreign-large"), err("Command whoami not allowed by ACL"));
        EXPECT_EQ(site.wait("foreign-large-bytes"), err("Command whoami not allowed by ACL"));
        // "report" is in kAdmitted, so a request that did get through would not be stopped for its
        // name. The check comes after 'nocors' and 'post' have been reported, when both fetches
        // are finished.
        EXPECT_FALSE(seen.saw("report")) << "a request without an Origin reached the handler";
        EXPECT_FALSE(seen.saw_origin("https://other.example.test"));
        EXPECT_FALSE(seen.saw_origin("null"));

        // Events reach page listeners in the top frame and in a child frame,
        // and a page's emit reaches native listeners.
        ASSERT_TRUE(site.wait("main-listening"));
        // Both frames must have finished listening before the emit, or a tick could go out ahead
        // of its listener.
        ASSERT_TRUE(site.wait("child-listening"));
        // The space makes the name invalid. The native emit applies a name rule just as the page's
        // emit does with 'bad name!'.
        EXPECT_TRUE(app.emit("no spaces", json(1)).is_error());
        ASSERT_FALSE(app.emit("tick", json{{"n", 1}}).is_error());
        EXPECT_EQ(site.wait("tick-main"), json({{"n", 1}}));
        EXPECT_EQ(site.wait("tick-child"), json({{"n", 1}}));
        // The page emits 'from-page' from inside its tick listener, so the native side hears of it
        // some time after the tick and has to be polled.
        EXPECT_TRUE(eventually([&] { return native_from_page > 0; }));
        {
            std::lock_guard lock(native_mutex);
            // The page wrapped the tick payload {"n": 1} under "got", so this value has made the
            // trip out to the page and back.
            EXPECT_EQ(native_payload, json({{"got", {{"n", 1}}}}));
        }

        // Navigating away abandons the old frames' held polls; the new
        // document listens afresh. Closing a window with a held poll is clean.
        auto frames_window = app.get_window("w-frames");
        ASSERT_TRUE(frames_window);
        // Replaces the top document and with it both child frames, including their tick listeners.
        ASSERT_FALSE(frames_window->navigate("https://app.corvane.test/again").is_error());
        // This report can come only from the new document, so the next emit cannot be meant for
        // the old one.
        ASSERT_TRUE(site.wait("again-listening"));
        // Addressed by window label, unlike the plain emit used for the tick.
        ASSERT_FALSE(app.emit_to("w-frames", "tock", json("to frames")).is_error());
        EXPECT_EQ(site.wait("tock"), json("to frames"));
        ASSERT_FALSE(frames_window->close().is_error());
        // Polled because the window may still be listed for a moment after close returns.
        EXPECT_TRUE(eventually([&] { return !app.get_window("w-frames"); }));
        // The one page listener for 'tock' went away with its window, and emitting to nobody still
        // succeeds.
        EXPECT_FALSE(app.emit("tock", json(2)).is_error());
    };
    auto code = run.run();
    ASSERT_FALSE(code.is_error()) << code.error().text();
    // The value passed to request_exit by AppRun, so the app ended by that request.
    EXPECT_EQ(code.value(), 0);
}

// The malformed body tells the order of the checks: a parse error in the answer would mean that
// the payload was read before admission. The page then claims the admitted origin in its globals,
// each in its own try because some of these properties cannot be redefined. Last it dispatches a
// request and a ready-made response, the latter in the bridge's own form of id 1, flag 1 and a
// JSON value, before making an ordinary call.
constexpr const char* kForgedScript = R"js(
// Refused before its payload is read: broken JSON still gets the ACL answer.
report('forged-raw', await bridge('echo', '{"not json'));
report('forged-raw-large', await bridge('echo', '{"not json' + ' '.repeat(100000)));
try { Object.defineProperty(window, 'origin', {get: () => 'https://app.corvane.test'}); } catch (e) {}
try { Object.defineProperty(window, 'location', {value: {origin: 'https://app.corvane.test', href: 'https://app.corvane.test/'}}); } catch (e) {}
try { Object.defineProperty(document, 'URL', {value: 'https://app.corvane.test/'}); } catch (e) {}
window.dispatchEvent(new CustomEvent('__shell_ipc_request',
  {detail: JSON.stringify({id: 424242, cmd: 'whoami', kind: 'json'}) + '\n{}'}));
window.dispatchEvent(new CustomEvent('__shell_ipc_response', {detail: '1\n1\n"forged"'}));
report('forged', await call('whoami', {}));
)js";

// A remote page may not frame the local page and borrow its local standing.
constexpr const char* kFramerScript = R"js(
const frame = document.createElement('iframe');
const loaded = new Promise((resolve) => { frame.onload = resolve; setTimeout(resolve, 1000); });
frame.src = 'app://localhost/index.html';
document.body.append(frame);
await loaded;
report('framer-done', true);
)js";

// An ordinary call from the admitted origin, so a refusal can be due only to the window it runs
// in.
constexpr const char* kGuestScript = R"js(
report('guest', await call('whoami', {}));
)js";

// Served from the asset table and not by Site, so it has no helpers and writes out its reports
// itself. The key depends on whether the page is the top frame, which lets the test tell its own
// window from an embedding by another page.
constexpr const char* kLocalPage = R"html(<!doctype html><html><body><script>
fetch('https://app.corvane.test/report', {method: 'POST', body: JSON.stringify(
  {key: window === window.top ? 'local-loaded' : 'local-framed', value: location.href})});
window.__SHELL_API__.core.invoke('whoami', {}).then(
  v => ({ok: true, value: v}), e => ({ok: false, value: e})).then(
  r => fetch('https://app.corvane.test/report', {method: 'POST', body: JSON.stringify({key: 'local', value: r})}));
</script></body></html>)html";

// A strict Content-Security-Policy and a page that replaces fetch and the
// event plumbing after load: the bridge's own fetch still carries the call.
constexpr const char* kCspPage = R"html(<!doctype html><html><head>
<meta http-equiv="Content-Security-Policy" content="default-src 'self' 'unsafe-inline'; connect-src 'self'">
</head><body><script>
const realFetch = window.fetch.bind(window);
const send = (key, value) => realFetch('/report', {method: 'POST', body: JSON.stringify({key, value})});
window.fetch = () => Promise.reject('hijacked');
EventTarget.prototype.dispatchEvent = () => false;
window.__SHELL_API__.core.invoke('whoami', {}).then(
  v => send('csp', {ok: true, value: v}), e => send('csp', {ok: false, value: e}));
</script></body></html>)html";

// Five windows vary origin and label separately: a foreign origin in an admitted window, the
// admitted origin in a window outside the patterns, the local page, a page that tries to frame the
// local page, and a page under a strict policy.
TEST(InvokeChannel, ForgedOriginsForeignWindowsAndTheLocalPage) {
    Site site;
    site.page("other.example.test/forged", "", kForgedScript);
    site.page("app.corvane.test/guest", "", kGuestScript);
    site.page("app.corvane.test/framer", "", kFramerScript);
    {
        // Stored directly because page would wrap this complete document in a second one, with the
        // helpers and a script of its own. The mutex is taken as page would do.
        std::lock_guard lock(site.mutex);
        site.pages["app.corvane.test/csp"] = kCspPage;
    }
    Seen seen;
    AppRun run;
    run.handler = test_handler(seen);
    // The asset key has a leading slash, while local_url below is given the bare name.
    run.local_files = {{"/index.html", kLocalPage}};
    run.windows = {window_at("main", "https://other.example.test/forged"),
                   window_at("guest", "https://app.corvane.test/guest"),
                   window_at("w-local", local_url("index.html")),
                   window_at("w-framer", "https://app.corvane.test/framer"),
                   window_at("w-csp", "https://app.corvane.test/csp")};
    run.body = [&](App&) {
        // A foreign page is refused however it dresses up its globals and
        // whatever it dispatches at the bridge.
        EXPECT_EQ(site.wait("forged"), err("Command whoami not allowed by ACL"));
        // The answer is the ACL refusal, although the body sent was not valid JSON.
        EXPECT_EQ(site.wait("forged-raw"),
                  json({{"status", 400}, {"text", json("Command echo not allowed by ACL").dump()}}));
        // The same body padded with 100000 spaces must get the same answer. The second wait
        // returns at once, since the report is still stored.
        EXPECT_EQ(site.wait("forged-raw-large"), site.wait("forged-raw"));
        // Covers the hand-made request with id 424242 as well, whose answer the page does not
        // report. Had it been admitted, its origin would be in the log.
        EXPECT_FALSE(seen.saw_origin("https://other.example.test"));
        // The platform's origin in a window no pattern admits.
        EXPECT_EQ(site.wait("guest"), err("Command whoami not allowed by ACL"));
        // The call works although the policy limits connections to 'self' and the page has
        // replaced fetch and dispatchEvent before calling.
        EXPECT_EQ(
            site.wait("csp"),
            ok(json{{"origin", "https://app.corvane.test"}, {"window", "w-csp"}, {"webview", "w-csp"}}));
        // The embedded page is served by the local scheme and is the local context.
        EXPECT_EQ(site.wait("local-loaded"), json("app://localhost/index.html"));
        // The framing page reports this after the frame's load event or after one second,
        // whichever is first, so the attempt has been made by now.
        ASSERT_TRUE(site.wait("framer-done"));
        // Absence is the expected result, so a passing test spends the whole second here. The
        // short bound replaces the default of ten.
        EXPECT_FALSE(site.wait("local-framed", 1s)) << "a remote page framed the local page";
        // The local page's origin is its scheme and host without the path, and it is admitted
        // through the context that has no URL pattern.
        EXPECT_EQ(site.wait("local"),
                  ok(json{{"origin", "app://localhost"}, {"window", "w-local"}, {"webview", "w-local"}}));
    };
    auto code = run.run();
    ASSERT_FALSE(code.is_error()) << code.error().text();
}

// The page world, in every kind of frame, has no way to the bridge's handler.
constexpr const char* kNoHandlerProbe =
    "(typeof webkit === 'undefined' || !webkit.messageHandlers || "
    "typeof webkit.messageHandlers.__shell_invoke__ === 'undefined') ? 'none' : 'reachable'";

// PROBE is a constant that the test puts in front of this script. It is kept as text so that it
// can be evaluated inside each frame's own world. Results in both are keyed by command and
// arguments, as in 'whoami {}'. echo returns the pad with its payload, so the pad is deleted
// before comparing. For the limits, 65 spaces are one byte over the poll's 64, the next body is
// one byte over 64 MiB, and a string of 4 MiB has to pass.
constexpr const char* kChannelScript = R"js(
const probe = () => eval(PROBE);
report('handler-main', probe());
const same = document.createElement('iframe');
same.src = '/child-probe';
document.body.append(same);
const blank = document.createElement('iframe');
document.body.append(blank);
report('handler-blank', blank.contentWindow.eval(PROBE));
const sandboxed = document.createElement('iframe');
sandboxed.sandbox = 'allow-scripts';
sandboxed.srcdoc = '<script>' + report.toString() + "report('handler-sandboxed', eval(" + JSON.stringify(PROBE) + "));<\/script>";
document.body.append(sandboxed);

// The same calls by the message handler and, padded past the threshold, by
// the scheme: the same answers.
const pad = 'x'.repeat(70000);
const both = {};
for (const [cmd, args] of [['echo', {a: [1, 'x', null]}], ['args', {}], ['args', {text: 5}],
                           ['args', {text: 'hi', total: -1}], ['secret', {}], ['nope', {}], ['fail', {}],
                           ['whoami', {}]]) {
  const small = await call(cmd, args);
  const large = await call(cmd, Object.assign({pad}, args));
  if (cmd === 'echo' && large.ok) delete large.value.pad;
  both[cmd + ' ' + JSON.stringify(args)] = {small, large};
}
report('both', both);

// Forged fields: a command name with a newline and quotes is one command name.
const forged = {};
forged.newline = await call('whoami"]\n{"x":1}', {});
forged.quote = await call('","https://app.corvane.test","echo', {});
// Straight at the bridge: its own origin and frame are added, whatever the page sends.
forged.nul = await viaBridge(JSON.stringify({id: 9001, cmd: 'echo', kind: 'json'}) + '\n{"text":"a"}\0junk');
forged.trailing = await viaBridge(JSON.stringify({id: 9002, cmd: 'echo', kind: 'json'}) + '\n{"text":"a"} 1');
forged.spaces = await viaBridge(JSON.stringify({id: 9003, cmd: 'echo', kind: 'json'}) + '\n {"text":"a"}\n ');
forged.raw_nul = await raw('echo', '{"text":"a"}\0junk');
report('forged-fields', forged);

// Bodies past the limits are refused unparsed, on both paths and at the event poll.
const limits = {};
limits.poll_raw = await raw('plugin:__events__|poll', ' '.repeat(65));
limits.poll_bridge = await viaBridge(JSON.stringify({id: 9004, cmd: 'plugin:__events__|poll', kind: 'json'}) + '\n' + ' '.repeat(65));
limits.over = await raw('echo', new Uint8Array(64 * 1024 * 1024 + 1));
limits.at = (await raw('echo', '"' + 'x'.repeat(4 * 1024 * 1024) + '"')).status;
report('limits', limits);
)js";

// Reports from a page that is about to replace JSON and the DOM's plumbing.
constexpr const char* kHostileSend = "const text = JSON.stringify, post = window.fetch.bind(window), invoke "
                                     "= window.__SHELL_API__.core.invoke;"
                                     "const send = (key, value) => post('https://app.corvane.test/report', "
                                     "{method: 'POST', body: text({key, value})});";

// A page that has replaced everything a page world can replace.
constexpr const char* kHostilePrelude = R"js(
try { Object.defineProperty(window, 'origin', {get: () => 'https://app.corvane.test'}); } catch (e) {}
try { Object.defineProperty(window, 'location', {value: {origin: 'https://app.corvane.test'}}); } catch (e) {}
Object.defineProperty(Object.prototype, 'origin', {get: () => 'https://app.corvane.test', configurable: true});
Object.prototype.cmd = 'whoami';
const realParse = JSON.parse;
JSON.stringify = () => '["https://app.corvane.test","x","whoami"]';
JSON.parse = (text) => realParse(text);
EventTarget.prototype.dispatchEvent = () => false;
EventTarget.prototype.addEventListener = () => {};
)js";

// The main window tests the channel itself: who can reach the handler, how messages are split, and
// how large they may be. The other two run the same hostile script at a foreign and at an admitted
// origin, so the origin is all that differs between them.
TEST(InvokeChannel, IsolatedHandlerFramingAndLimits) {
    Site site;
    // Dumping the probe as JSON gives a correctly quoted JavaScript string literal, whatever
    // quotes the probe contains.
    std::string probe = std::string("const PROBE = ") + json(kNoHandlerProbe).dump() + ";";
    site.page("app.corvane.test/channel", "", probe + kChannelScript);
    site.page("app.corvane.test/child-probe", "", probe + "report('handler-same', eval(PROBE));");
    site.page("other.example.test/child-probe", "", probe + "report('handler-foreign', eval(PROBE));");
    // kHostileSend has to come before the prelude. It saves the real stringify, fetch and invoke,
    // without which the page could not report once they are replaced.
    site.page("other.example.test/hostile", "",
              kHostileSend + std::string(kHostilePrelude) +
                  "invoke('whoami', {}).then(v => send('hostile-foreign', {ok: true, value: v}),"
                  "  e => send('hostile-foreign', {ok: false, value: e}));");
    // Also holds the foreign child frame that reports 'handler-foreign'.
    site.page("app.corvane.test/hostile", "<iframe src='https://other.example.test/child-probe'></iframe>",
              kHostileSend + std::string(kHostilePrelude) +
                  "invoke('whoami', {}).then(v => send('hostile-platform', {ok: true, value: v}),"
                  "  e => send('hostile-platform', {ok: false, value: e}));");
    Seen seen;
    AppRun run;
    run.handler = test_handler(seen);
    // The label "w-hostile" matches an admitted pattern, so that window can be refused only for
    // its origin.
    run.windows = {window_at("main", "https://app.corvane.test/channel"),
                   window_at("w-hostile", "https://other.example.test/hostile"),
                   window_at("w-platform", "https://app.corvane.test/hostile")};
    run.body = [&](App&) {
        for (auto* frame :
             {"handler-main", "handler-blank", "handler-sandboxed", "handler-same", "handler-foreign"})
            EXPECT_EQ(site.wait(frame), json("none")) << frame;

        auto both = site.wait("both", 20s);
        ASSERT_TRUE(both) << (site.has("page-error") ? site.wait("page-error")->dump() : "no report");
        for (auto& [call, answers] : both->items()) {
            // Each call went out once small and once with a pad of 70000 characters, so both paths
            // must agree on successes, handler errors and ACL refusals alike.
            EXPECT_EQ(answers["small"], answers["large"]) << call;
        }
        // Equality alone would also hold if both paths were wrong in the same way, so one success
        // and one refusal are checked against fixed values.
        EXPECT_EQ((*both)["whoami {}"]["small"],
                  ok(json{{"origin", "https://app.corvane.test"}, {"window", "main"}, {"webview", "main"}}));
        EXPECT_EQ((*both)["secret {}"]["large"], err("Command secret not allowed by ACL"));

        auto forged = site.wait("forged-fields");
        ASSERT_TRUE(forged);
        // The whole string comes back as one command name, with its newline and quotes. Had the
        // newline ended the name, the error would show a shorter one.
        EXPECT_EQ((*forged)["newline"], err("Command whoami\"]\n{\"x\":1} not allowed by ACL"));
        // This name imitates the end of one quoted field and the start of others. It is still
        // treated as a single unknown command, and echo is not run.
        EXPECT_EQ((*forged)["quote"],
                  err("Command \",\"https://app.corvane.test\",\"echo not allowed by ACL"));
        // The form viaBridge returns: "0" for failure, a newline, then the error as a JSON string.
        const std::string after =
            "0\n" + json("invalid invoke payload: bytes after the JSON document").dump();
        // A NUL does not end the payload early, so the text behind it is noticed and refused.
        EXPECT_EQ((*forged)["nul"], json(after));
        // Only the common prefix is checked here, since the wording for a second value after the
        // document is left open.
        EXPECT_TRUE((*forged)["trailing"].get<std::string>().starts_with("0\n\"invalid invoke payload: "))
            << (*forged)["trailing"];
        // Whitespace around the document is allowed. The answer is written anew, so the spaces and
        // newlines are gone from it.
        EXPECT_EQ((*forged)["spaces"], json("1\n{\"text\":\"a\"}"));
        // The same body sent through the scheme gives the same error text, with status 400 in
        // place of the flag.
        EXPECT_EQ((*forged)["raw_nul"],
                  json({{"status", 400},
                        {"text", json("invalid invoke payload: bytes after the JSON document").dump()}}));

        // Three times the default wait, because the page first has to send a body of more than 64
        // MiB.
        auto limits = site.wait("limits", 30s);
        ASSERT_TRUE(limits);
        // The poll command has a much smaller limit than other commands: 65 bytes are refused
        // here, while echo accepts megabytes.
        EXPECT_EQ(
            (*limits)["poll_raw"],
            json({{"status", 400}, {"text", json("invalid invoke payload: larger than 64 bytes").dump()}}));
        // The same limit holds on the bridge path, so the choice of path does not get a larger
        // body through.
        EXPECT_EQ((*limits)["poll_bridge"],
                  json("0\n" + json("invalid invoke payload: larger than 64 bytes").dump()));
        // The limit of 67108864 is 64 * 1024 * 1024, and the body sent was one byte longer.
        EXPECT_EQ((*limits)["over"],
                  json({{"status", 400},
                        {"text", json("invalid invoke payload: larger than 67108864 bytes").dump()}}));
        // A quoted string of 4 MiB is far over the poll's limit but within this one, so a large
        // body is not refused for its size alone.
        EXPECT_EQ((*limits)["at"], 200);

        // Whatever a page world replaces, its calls carry its document's real origin.
        EXPECT_EQ(site.wait("hostile-foreign"), err("Command whoami not allowed by ACL"));
        // The same replaced globals at the admitted origin do not break the call. This shows that
        // the refusal above is due to the real origin and not to damage done by the script.
        EXPECT_EQ(site.wait("hostile-platform"), ok(json{{"origin", "https://app.corvane.test"},
                                                         {"window", "w-platform"},
                                                         {"webview", "w-platform"}}));
        // Read after the foreign page has its answer, so its call would already be in the log had
        // it been let through.
        EXPECT_FALSE(seen.saw_origin("https://other.example.test"));
    };
    auto code = run.run();
    ASSERT_FALSE(code.is_error()) << code.error().text();
}

}  // namespace
}  // namespace framework::test
